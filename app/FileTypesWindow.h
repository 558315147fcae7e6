// The window "ファイルの種類": for the folder the main window shows, every kind of file
// below it (the name's extension, case-folded; names without one in a row of their own)
// with its total size, its share of the whole, its file count and its category, largest
// first and sortable by each column. Selecting a kind lists its largest files below, with
// the double click and popup menu of 大きいファイル (app/LargestFilesWindow.h). It follows
// the main window's folder as that window does, and says while it reads.
//
// Opened and closed by the main popup menu's item "ファイルの種類" (P18, key E). Created
// once at start, hidden. Interface thread only.
#pragma once

#include <QWidget>

#include <string>

class QLabel;
class QTableWidget;

namespace ambrel {

class TForm1;
class SurveyTask;

class FileTypesWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDesignedWidth = 640;
  static constexpr int kDesignedHeight = 520;
  static constexpr int kFilesOfType = 100;  // how many of a kind's largest files are listed

  explicit FileTypesWindow(TForm1& main);
  ~FileTypesWindow() override;

  // The menu item and the key E: shows the window, or hides it when it is open.
  void Toggle();
  // As LargestFilesWindow::Refresh.
  void Refresh(bool force);
  // The kind that row `row` of the types table shows (its folded extension).
  std::string TypeOfRow(int row) const;

  QTableWidget* typesTable() const { return types_; }
  QTableWidget* filesTable() const { return files_; }
  QLabel* statusLine() const { return status_; }
  SurveyTask& task() { return *task_; }
  SurveyTask& filesTask() { return *filesTask_; }

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void Finished();
  void ListType(int row);
  void UpdateStatus();

  TForm1& main_;
  QLabel* status_ = nullptr;
  QTableWidget* types_ = nullptr;
  QTableWidget* files_ = nullptr;
  SurveyTask* task_ = nullptr;       // the kinds
  SurveyTask* filesTask_ = nullptr;  // the selected kind's largest files
  bool readDuringScan_ = false;
  qint64 startedAt_ = 0;
};

}  // namespace ambrel
