#include "app/DList.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/qt/JapaneseFont.h"
#include "app/qt/QtCanvas.h"
#include "app/qt/ScreenFit.h"
#include "app/qt/StringGrid.h"
#include "settings/Settings.h"
#include "view/Columns.h"
#include "view/Paint.h"

namespace ambrel {

namespace {

const char* const kHeaders[TForm3::kColumns] = {
    "ドライブ", "ボリュームラベル", "全容量", "空き容量", "使用量", "形式", "ｸﾗｽﾀｻｲｽﾞ", "シリアル",
};
const HAlign kAlign[TForm3::kColumns] = {
    HAlign::Left,  HAlign::Left,   HAlign::Right,  HAlign::Right,
    HAlign::Right, HAlign::Center, HAlign::Center, HAlign::Left,
};

Color FromQColor(const QColor& c) { return RgbColor(c.red(), c.green(), c.blue()); }

const char* const kNotAnswering = "応答なし";
const char* const kReading = "読み取り中…";

// Optical discs (their file systems): left out of the list unless ShowCD is on.
bool IsOpticalDisc(const DriveInfo& d) { return d.fsName == "iso9660" || d.fsName == "udf"; }

}  // namespace

const char* TForm3::HeaderText(int col) { return col >= 0 && col < kColumns ? kHeaders[col] : ""; }

TForm3::TForm3(Settings& settings, FileSystem& fs, DriveListHost& host, QWidget* parent)
    : QWidget(parent, Qt::Tool), settings_(settings), fs_(fs), host_(host) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QString::fromUtf8("ドライブリスト"));
  setFont(qt::JapaneseFont());
  resize(kDesignedWidth, kDesignedHeight);

  SG1 = new qt::StringGrid(this);
  SG1->setObjectName(QStringLiteral("SG1"));
  SG1->setFont(font());
  SG1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SG1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  SG1->setColCount(kColumns);
  SG1->setRowCount(2);
  SG1->setFixedRows(1);
  // The window is exactly as tall as its rows (FitHeight), also below the scroll
  // area's own minimum.
  SG1->setMinimumSize(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(SG1);

  SG1->onDrawCell = [this](QPainter& p, int col, int row, const QRect& rect, const qt::GridCellState& st) {
    DrawDriveCell(p, col, row, rect, st.selected);
  };
  SG1->onDblClick = [this] { PickListedDrive(); };
  SG1->viewport()->installEventFilter(this);  // the whole mount point as tooltip

  // Rows two pixels taller than the main grid's; saved widths and place where non-zero.
  SG1->setDefaultRowHeight(host_.MainGridRowHeight() + 2);
  for (int c = 0; c < kColumns; ++c) {
    const int w = settings_.DriveListWidths[c];
    SG1->setColWidth(c, w != 0 ? w : kDesignedColumnWidth);
  }
  // A left or top of 0 keeps the designed place: where the window system puts the
  // window when it is first shown.
  if (settings_.DListX != 0 || settings_.DListY != 0) {
    QPoint place = pos();
    if (settings_.DListX != 0) place.setX(settings_.DListX);
    if (settings_.DListY != 0) place.setY(settings_.DListY);
    move(place);
  }
  // Without a saved width the window shows every column whole.
  if (settings_.DListW != 0)
    resize(settings_.DListW, height());
  else
    resize(std::max(width(), SG1->columnsWidth() + 2 * SG1->frameWidth()), height());
}

TForm3::~TForm3() = default;

// One reading of the volumes: which are present, then each one's figures, as they come.
struct TForm3::Read {
  std::mutex mutex;
  std::condition_variable cv;  // something came
  bool rootsRead = false;
  std::vector<std::string> roots;
  std::vector<std::optional<DriveInfo>> infos;  // per root, once read
  bool done = false;
  int changes = 0;       // counts what came
  int taken = -1;        // the count the rows show (interface thread)
  bool menuSet = false;  // the drive items follow roots (interface thread)

  // The thread's work. fs lives as long as the process.
  static void Run(const std::shared_ptr<Read>& r, FileSystem* fs, const std::function<void()>& afterRoots) {
    std::vector<std::string> roots = DriveRootPaths(*fs);
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->roots = roots;
      r->infos.resize(roots.size());
      r->rootsRead = true;
      ++r->changes;
    }
    r->cv.notify_all();
    if (afterRoots) afterRoots();
    // Each volume beside the others: a slow one does not hold the rest back, and one that
    // does not answer costs one bounded wait (ReadDriveInfo).
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      auto read = [r, fs, i, root = roots[i]] {
        DriveInfo info;
        ReadDriveInfo(*fs, root, info);  // a volume that is not ready keeps only its root path
        {
          std::lock_guard<std::mutex> lock(r->mutex);
          r->infos[i] = std::move(info);
          ++r->changes;
        }
        r->cv.notify_all();
      };
      try {
        readers.emplace_back(read);
      } catch (const std::system_error&) {
        read();  // no thread to be had: read it here
      }
    }
    for (std::thread& t : readers) t.join();
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->done = true;
      ++r->changes;
    }
    r->cv.notify_all();
  }
};

bool TForm3::Reading() const {
  if (!read_) return false;
  std::lock_guard<std::mutex> lock(read_->mutex);
  return !read_->done || poll_->isActive();
}

void TForm3::ShowDriveList() {
  auto read = std::make_shared<Read>();
  read_ = read;
  try {
    std::thread([read, fs = &fs_, afterRoots = afterRoots] { Read::Run(read, fs, afterRoots); }).detach();
  } catch (const std::system_error&) {
    Read::Run(read, &fs_, afterRoots);  // no thread to be had: read here
  }
  // Healthy volumes answer within moments: the list opens with their figures.
  {
    std::unique_lock<std::mutex> lock(read->mutex);
    read->cv.wait_for(lock, kGrace, [&read] { return read->done; });
  }
  if (poll_ == nullptr) {
    poll_ = new QTimer(this);
    poll_->setInterval(50);
    connect(poll_, &QTimer::timeout, this, [this] { TakeReading(); });
  }
  poll_->start();
  TakeReading();
  if (isVisible()) {
    FitHeight();
    KeepOnScreen();
    SG1->viewport()->update();
    raise();
    activateWindow();
  } else {
    show();
  }
}

void TForm3::TakeReading() {
  const std::shared_ptr<Read> read = read_;
  if (!read) return;
  std::vector<std::string> roots;
  std::vector<std::optional<DriveInfo>> infos;
  bool rootsRead, done, setMenu;
  {
    std::lock_guard<std::mutex> lock(read->mutex);
    if (read->taken == read->changes) return;  // nothing new
    read->taken = read->changes;
    rootsRead = read->rootsRead;
    done = read->done;
    roots = read->roots;
    infos = read->infos;
    setMenu = rootsRead && !read->menuSet;
    read->menuSet = rootsRead;
  }
  if (done) poll_->stop();
  // The drive items follow the volumes present; until they are read, the rows are the
  // volumes the items name.
  if (setMenu) host_.SetDriveItems(roots);
  if (!rootsRead) roots = host_.DriveItems();
  std::vector<DriveInfo> drives;
  std::vector<bool> pending;
  drives.reserve(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i < infos.size() && infos[i]) {
      if (settings_.ShowCD == 0 && IsOpticalDisc(*infos[i])) continue;
      drives.push_back(*infos[i]);
      pending.push_back(false);
    } else {
      DriveInfo d;
      d.rootPath = roots[i];
      drives.push_back(std::move(d));
      pending.push_back(true);
    }
  }
  drives_ = std::move(drives);
  pending_ = std::move(pending);
  SG1->setRowCount(static_cast<int>(drives_.size()) + 1);
  if (isVisible()) {
    FitHeight();
    SG1->viewport()->update();
  }
}

void TForm3::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FitHeight();
  KeepOnScreen();
}

void TForm3::KeepOnScreen() { qt::FitOnScreen(this, parentWidget()); }

QString TForm3::ShownText(int col, int row) const {
  QString text = QString::fromStdString(CellText(col, row));
  if (col != 0 || row < 1) return text;
  // A long mount point loses its middle: its start takes at most a third of the room,
  // its end (the last folder, which tells mount points apart) the rest.
  const int room = SG1->colWidth(col) - 6 - 24;  // the inner rectangle after the icon
  const QFontMetrics metrics(SG1->font());
  if (metrics.horizontalAdvance(text) <= room) return text;
  if (text.size() > 1 && text.endsWith('/')) text.chop(1);  // the last folder's own name ends it
  const QString dots(QChar(0x2026));
  qsizetype head = 1;
  while (head < text.size() && metrics.horizontalAdvance(text.left(head + 1)) <= room / 3) ++head;
  const QString start = text.left(head) + dots;
  qsizetype tail = 0;
  while (tail < text.size() - head && metrics.horizontalAdvance(start + text.right(tail + 1)) <= room) ++tail;
  if (tail == 0) return metrics.elidedText(text, Qt::ElideMiddle, std::max(0, room));
  return start + text.right(tail);
}

QString TForm3::ToolTipAt(QPoint viewportPos) const {
  int col = -1, row = -1;
  SG1->mouseToCell(viewportPos, &col, &row);
  if (col != 0 || row < 1 || row > static_cast<int>(drives_.size())) return {};
  return QString::fromStdString(CellText(col, row));
}

bool TForm3::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SG1->viewport() && e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString tip = ToolTipAt(help->pos());
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, SG1->viewport());
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

int32_t TForm3::WidestText(int col, const QFontMetrics& metrics) const {
  int32_t widest = 0;
  for (int row = 1; row <= static_cast<int>(drives_.size()); ++row)
    widest = std::max<int32_t>(widest, metrics.horizontalAdvance(QString::fromStdString(CellText(col, row))));
  return widest;
}

void TForm3::FitHeight() {
  // The grid fills the window: the window's client height is the grid's frame, its
  // horizontal scroll bar when the columns are wider than the window, and the rows.
  // Worked out from the window's own width, since the grid's geometry may not have
  // followed the window's yet (the layout runs later).
  const int frame = 2 * SG1->frameWidth();
  const bool bar = SG1->columnsWidth() > width() - frame;
  const int barHeight = bar ? SG1->horizontalScrollBar()->sizeHint().height() : 0;
  const int wanted = frame + barHeight + SG1->rowCount() * (SG1->defaultRowHeight() + 1);
  if (wanted != height()) resize(width(), wanted);
}

std::string TForm3::CellText(int col, int row) const {
  if (row == 0) return HeaderText(col);
  const int i = row - 1;
  if (i < 0 || i >= static_cast<int>(drives_.size())) return {};
  const DriveInfo& d = drives_[static_cast<std::size_t>(i)];
  // A volume whose figures are being read shows its mount point and says so.
  if (static_cast<std::size_t>(i) < pending_.size() && pending_[static_cast<std::size_t>(i)] && col != 0)
    return col == 1 ? kReading : std::string();
  // A volume that did not answer shows its mount point, kind and file system, and says
  // so where its label would be; it has no figures to show.
  if (d.notAnswering && col != 0 && col != 5) return col == 1 ? kNotAnswering : std::string();
  char buffer[32];
  switch (col) {
    case 0: return d.rootPath;
    case 1: return d.label;
    case 2: return ShortSizeText(d.totalClusters, d.clusterSize);
    case 3: return ShortSizeText(d.freeClusters, d.clusterSize);
    case 4: return PercentText(UsageOf(d.freeClusters, d.totalClusters));
    case 5: return d.fsName;
    case 6: std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(d.clusterSize)); return buffer;
    case 7: std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(d.serial)); return buffer;
    default: return {};
  }
}

void TForm3::DrawDriveCell(QPainter& p, int col, int row, const QRect& r, bool selected) {
  const QPalette& pal = palette();
  SystemColors colors = qt::SystemColorsOf(pal);
  if (selected) colors.windowText = colors.highlightText;  // text and bar on the selection
  qt::QtCanvas canvas(p, SG1->font(), host_.Icons(), colors);
  Rect inner = Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}.Shrunk(3, 1);
  TextStyle style;
  if (row == 0) {
    style.align = HAlign::Center;
    style.color = FromQColor(pal.color(QPalette::ButtonText));
    canvas.DrawText(inner, HeaderText(col), style);
    return;
  }
  const int i = row - 1;
  if (i < 0 || i >= static_cast<int>(drives_.size()) || col < 0 || col >= kColumns) return;
  const DriveInfo& d = drives_[static_cast<std::size_t>(i)];
  style.color = colors.windowText;
  style.align = kAlign[col];
  if (col == 0) {
    canvas.DrawIcon(d.kind, inner.left + 3, inner.top);
    inner.left += 24;
  }
  const bool reading = static_cast<std::size_t>(i) < pending_.size() && pending_[static_cast<std::size_t>(i)];
  if (col == 4 && !d.notAnswering && !reading) {
    // The number takes at most five eighths of the cell, so that the bar keeps room.
    DrawPercentBar(canvas, inner, UsageOf(d.freeClusters, d.totalClusters), 0, host_.PercentTextWidth(),
                   colors.windowText, colors.windowText, inner.width() * 5 / 8);
    return;
  }
  // The numbers of a column (and the serial numbers) are condensed alike, by the widest
  // of the column.
  if (style.align != HAlign::Left || col == 7) style.fitWidth = WidestText(col, QFontMetrics(SG1->font()));
  const QString shown = ShownText(col, row);
  canvas.DrawText(inner, shown.toStdString(), style);
}

void TForm3::PickListedDrive() {
  const int i = SG1->row() - 1;
  if (i < 0 || i >= static_cast<int>(drives_.size())) return;
  const DriveInfo& d = drives_[static_cast<std::size_t>(i)];
  if (d.totalClusters == 0) return;  // not ready
  const std::string root = d.rootPath;
  host_.ChooseDrive(root);
  hide();
}

void TForm3::SaveDriveListLayout() {
  for (int c = 0; c < kColumns; ++c) settings_.DriveListWidths[c] = SG1->colWidth(c);
  settings_.DListX = x();
  settings_.DListY = y();
  settings_.DListW = width();
}

}  // namespace ambrel
