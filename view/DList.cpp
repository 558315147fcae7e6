#include "view/DList.h"

#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cstdio>

#include "platform/qt/JapaneseFont.h"
#include "platform/qt/QtCanvas.h"
#include "platform/qt/StringGrid.h"
#include "settings/settings.h"
#include "view/columns.h"
#include "view/paint.h"

namespace ambrel {

namespace {

const char* const kHeaders[TForm3::kColumns] = {
    "ドライブ", "ボリュームラベル", "全容量", "空き容量", "使用量", "形式", "ｸﾗｽﾀｻｲｽﾞ", "シリアル",
};
const HAlign kAlign[TForm3::kColumns] = {
    HAlign::Left, HAlign::Left, HAlign::Right, HAlign::Right,
    HAlign::Right, HAlign::Center, HAlign::Center, HAlign::Left,
};

Color FromQColor(const QColor& c) { return RgbColor(c.red(), c.green(), c.blue()); }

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
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(SG1);

  SG1->onDrawCell = [this](QPainter& p, int col, int row, const QRect& rect, const qt::GridCellState& st) {
    DrawDriveCell(p, col, row, rect, st.selected);
  };
  SG1->onDblClick = [this] { PickListedDrive(); };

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
  if (settings_.DListW != 0) resize(settings_.DListW, height());
}

TForm3::~TForm3() = default;

void TForm3::ShowDriveList() {
  const std::vector<std::string> items = host_.RefreshDriveItems();
  std::vector<DriveInfo> drives;
  drives.reserve(items.size());
  for (const std::string& root : items) {
    DriveInfo info;
    ReadDriveInfo(fs_, root, info);  // a volume that is not ready keeps only its root path
    if (settings_.ShowCD == 0 && IsOpticalDisc(info)) continue;
    drives.push_back(std::move(info));
  }
  drives_ = std::move(drives);
  SG1->setRowCount(static_cast<int>(drives_.size()) + 1);
  if (isVisible()) {
    FitHeight();
    SG1->viewport()->update();
    raise();
    activateWindow();
  } else {
    show();
  }
}

void TForm3::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FitHeight();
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
  char buffer[32];
  switch (col) {
    case 0: return d.rootPath;
    case 1: return d.label;
    case 2: return ShortSizeText(d.totalClusters, d.clusterSize);
    case 3: return ShortSizeText(d.freeClusters, d.clusterSize);
    case 4: return PercentText(UsageOf(d.freeClusters, d.totalClusters));
    case 5: return d.fsName;
    case 6:
      std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(d.clusterSize));
      return buffer;
    case 7:
      std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(d.serial));
      return buffer;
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
  if (col == 4) {
    DrawPercentBar(canvas, inner, UsageOf(d.freeClusters, d.totalClusters), 0, host_.PercentTextWidth(),
                   colors.windowText, colors.windowText);
    return;
  }
  canvas.DrawText(inner, CellText(col, row), style);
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
