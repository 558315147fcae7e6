/*
 * A modeless window that shows how far a file operation has got. A timer reads the shared
 * FileOpProgress counts every kRefreshMs and rewrites the item, entry, byte, current-name and
 * elapsed-time lines, and moves the bar. The entry and byte lines are shown only when the totals
 * say those figures are counted. The stop button and reject both go through Stop, which asks the
 * operation to stop but never closes the window.
 */
#include "app/OperationProgress.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "app/qt/JapaneseFont.h"
#include "core/EscapedText.h"
#include "core/TreeOps.h"
#include "platform/FileOps.h"

namespace ambrel {

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// How often the window reads the counts.
constexpr int kRefreshMs = 100;
// The width the name line keeps; a longer path is shortened in its middle.
constexpr int kNameWidth = 420;

QLabel* AddLine(QVBoxLayout* layout, const char* name) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  return label;
}

}  // namespace

// Puts a comma before every third digit counted from the right, working leftwards: for 1234567,
// i=4 gives "1234,567", then i=1 gives "1,234,567". The i>0 test keeps a comma off the front, so
// 123456 stays "123,456".
QString GroupedNumber(uint64_t v) {
  std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return Text(s);
}

OperationProgress::OperationProgress(const QString& title, const OperationTotals& totals, FileOpProgress& progress,
                                     QWidget* parent)
    : QDialog(parent), totals_(totals), progress_(progress) {
  setObjectName(QStringLiteral("OperationProgress"));
  setWindowTitle(title);
  setModal(false);
  setFont(qt::JapaneseFont());
  auto* layout = new QVBoxLayout(this);
  items_ = AddLine(layout, "Items");
  entries_ = AddLine(layout, "Entries");
  bytes_ = AddLine(layout, "Bytes");
  entries_->setVisible(totals.countsEntries);
  bytes_->setVisible(totals.countsBytes);
  current_ = AddLine(layout, "Current");
  current_->setMinimumWidth(kNameWidth);
  time_ = AddLine(layout, "Elapsed");
  bar_ = new QProgressBar;
  bar_->setObjectName(QStringLiteral("Bar"));
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  stop_ = new QPushButton(QStringLiteral("中止"));
  stop_->setObjectName(QStringLiteral("Stop"));
  stop_->setAutoDefault(false);
  buttons->addWidget(stop_);
  layout->addLayout(buttons);
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
  elapsed_.start();
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_->start();
  // Fills the lines once now, so they are not blank until the first timer tick.
  Refresh();
}

void OperationProgress::Refresh() {
  const uint64_t items = progress_.Items(), entries = progress_.Entries(), bytes = progress_.Bytes();
  items_->setText(totals_.items > 0
                      ? QStringLiteral("項目: %1 / %2").arg(GroupedNumber(items), GroupedNumber(totals_.items))
                      : QStringLiteral("項目: %1").arg(GroupedNumber(items)));
  if (totals_.countsEntries)
    entries_->setText(
        QStringLiteral("ファイルとフォルダ: %1 / %2").arg(GroupedNumber(entries), GroupedNumber(totals_.entries)));
  if (totals_.countsBytes)
    bytes_->setText(
        QStringLiteral("容量: %1 / %2").arg(Text(ShortSizeText(bytes)), Text(ShortSizeText(totals_.bytes))));
  const QString name = Text(EscapeForDisplay(progress_.Current()));
  // Shortens the name to kNameWidth pixels by cutting its middle, so both the start and the end of
  // the path stay visible.
  current_->setText(QStringLiteral("処理中: ") +
                    QFontMetrics(current_->font()).elidedText(name, Qt::ElideMiddle, kNameWidth));
  // Whole seconds, shown as unpadded minutes and two-digit seconds: 125 s shows as "2:05".
  const qint64 s = elapsed_.elapsed() / 1000;
  time_->setText(QStringLiteral("経過時間: %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0')));
  // The bar follows the finest figure that has a total: bytes, then entries, then items.
  uint64_t done = items, total = totals_.items;
  if (totals_.countsBytes && totals_.bytes > 0) {
    done = bytes;
    total = totals_.bytes;
  } else if (totals_.countsEntries && totals_.entries > 0) {
    done = entries;
    total = totals_.entries;
  }
  if (total == 0) {
    bar_->setRange(0, 0);  // nothing to measure against: it shows that work goes on
  } else {
    // The bar counts in thousandths. min(done, total) keeps a count that runs past its total at a
    // full bar: 3 of 4 gives 750, and 5 of 4 gives 1000.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(1000.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total)));
  }
}

// Escape or closing the window only requests the stop, like the button; the dialog stays open.
void OperationProgress::reject() { Stop(); }

void OperationProgress::Stop() {
  progress_.RequestStop();
  stop_->setEnabled(false);
  stop_->setText(QStringLiteral("中止しています…"));
}

}  // namespace ambrel
