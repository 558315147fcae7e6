// The progress window of a folder operation that runs on a worker thread: what is done out
// of the total (items, files and folders, bytes), the name being worked on, the time
// elapsed, and 中止. Modeless, over the main window; it reads the operation's own counts
// (FileOpProgress) a few times a second and never waits for the operation.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ambrel {

class FileOpProgress;

// The denominators, known from the tree when the command was given. A line whose total is
// not counted by the operation is not shown.
struct OperationTotals {
  uint64_t items = 0;    // selected items; 0: not known beforehand (the count alone shows)
  uint64_t entries = 0;  // files and folders at and below them
  uint64_t bytes = 0;
  bool countsEntries = false;  // the operation counts entries (removal, a copy)
  bool countsBytes = false;    // and bytes (a copy)
};

class OperationProgress : public QDialog {
  Q_OBJECT
 public:
  // Reads progress until it is destroyed; progress must outlive it.
  OperationProgress(const QString& title, const OperationTotals& totals, FileOpProgress& progress, QWidget* parent);

  // Reads the counts and shows them (the timer calls it; tests too).
  void Refresh();

  // Esc and the window's close button ask the operation to stop, as 中止 does.
  void reject() override;

 private:
  void Stop();

  OperationTotals totals_;
  FileOpProgress& progress_;
  QElapsedTimer elapsed_;
  QLabel* items_ = nullptr;
  QLabel* entries_ = nullptr;
  QLabel* bytes_ = nullptr;
  QLabel* current_ = nullptr;
  QLabel* time_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* stop_ = nullptr;
  QTimer* timer_ = nullptr;
};

// "1,234,567"
QString GroupedNumber(uint64_t v);

}  // namespace ambrel
