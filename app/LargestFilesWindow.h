// The window "大きいファイル": the N largest files anywhere below the folder the main
// window shows (name, folder relative to it, size, occupied size, last change, category),
// largest first and sortable by each column. It follows the main window's folder and is
// read again while a scan runs and when it ends; the status line says while the list is
// being read and while the scan may still change it.
//
// A double click shows the file's folder in the main window with the file's row selected
// (file rows are turned on for it). The right button opens the main window's popup menu
// acting on the file alone: delete, copy the path, open, properties and the external
// programs go through the main window's folder operations, which capture the file when
// the command is given and check it again before acting, as for the grid's rows.
//
// Opened and closed by the main popup menu's item "大きいファイル" (P17, key L). Created
// once at start, hidden. Interface thread only. The helpers below serve the list of
// ファイルの種類 (app/FileTypesWindow.h) too.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "core/FileSurvey.h"
#include "core/FolderTree.h"
#include "settings/Settings.h"

class QLabel;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace ambrel {

class TForm1;
class SurveyTask;

// Bytes of a name or a figure's text as shown (invalid UTF-8 as replacement characters).
QString Utf8Text(const std::string& s);
// A cell sorted by a number kept beside its text, right-aligned.
QTableWidgetItem* NumberCell(const QString& text, qulonglong value);
// Shows w, or hides it when it is open.
void ToggleWindow(QWidget* w);
// The main window's folder, and whether the list that task read (started at startedAt
// ms, while a scan ran or not) is to be read again: for another folder, when forced,
// every few seconds while a scan runs, and once after the scan it was read during ended.
struct SurveyDue {
  NodeRef folder = kNullNode;
  bool due = false;
  bool scanning = false;
};
SurveyDue SurveyDueFor(TForm1& main, const SurveyTask& task, bool force, bool readDuringScan, qint64 startedAt);
// What the status line says of a finished answer: whole ("確定", from the scan's list or
// from the disk) or still to be completed by the scan under way.
QString SurveyStateText(const SurveyTask& task, bool readDuringScan);

// A table of files with the columns of the largest list, sorted by a column's value.
QTableWidget* MakeFileTable(QWidget* parent, const char* objectName);
// Fills it with the task's result, largest first; each row keeps its index in the result.
void FillFileTable(QTableWidget* table, const SurveyResult& result, const Settings& settings);
// The index in the result of the file that table row `row` shows; -1 for none.
int FileIndexOfRow(const QTableWidget* table, int row);
// Shows the file's folder in the main window and selects the file's row there.
void ShowFileInMain(TForm1& main, const SurveyTask& task, const SurveyFile& file);
// The main popup menu acting on the file alone, at globalPos. True when the file is gone
// or another afterwards (deleted, or changed meanwhile): the list is to be read again.
bool OpenFileMenu(TForm1& main, const SurveyTask& task, const SurveyFile& file, QPoint globalPos);

class LargestFilesWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDesignedWidth = 720;
  static constexpr int kDesignedHeight = 420;

  explicit LargestFilesWindow(TForm1& main);
  ~LargestFilesWindow() override;

  // The menu item and the key L: shows the window, or hides it when it is open.
  void Toggle();
  // The list is read again for the main window's folder (now when it is another folder
  // or anything changed on disk through the window; while a scan runs at most every few
  // seconds).
  void Refresh(bool force);

  QTableWidget* table() const { return table_; }
  QLabel* statusLine() const { return status_; }
  QSpinBox* countBox() const { return count_; }
  SurveyTask& task() { return *task_; }

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void Finished();
  void UpdateStatus();

  TForm1& main_;
  QLabel* status_ = nullptr;
  QSpinBox* count_ = nullptr;
  QTableWidget* table_ = nullptr;
  SurveyTask* task_ = nullptr;
  bool readDuringScan_ = false;  // the list shown was read while a scan ran
  qint64 startedAt_ = 0;
};

}  // namespace ambrel
