#include "app/Config.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>
#include <string>
#include <tuple>

#include "app/qt/JapaneseFont.h"
#include "app/qt/ScreenFit.h"
#include "app/qt/StringGrid.h"
#include "platform/Mbcs.h"
#include "settings/Settings.h"
#include "view/Columns.h"

namespace ambrel {

namespace {

QColor ToQColor(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
uint32_t FromQColor(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
         (static_cast<uint32_t>(c.blue()) << 16);
}

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The value of a decimal text as the settings file reads its numbers: leading white
// space, an optional sign, digits up to the first non-digit; no digits give 0.
int32_t DecimalValue(const QString& text) { return ParseDecimal(text.toStdString()); }

// The text cut to at most `limit` bytes without splitting a character.
std::string CutText(const QString& text, int limit) {
  std::string s = text.toStdString();
  s.resize(CutToCharBoundary(s, static_cast<std::size_t>(limit)));
  return s;
}

// Makes a child widget at (x, y) of `parent`, with its natural size unless w and h are
// given, and names it.
template <class W, class... Args>
W* Place(QWidget* parent, const char* name, int x, int y, int w, int h, Args&&... args) {
  W* widget = new W(std::forward<Args>(args)..., parent);
  widget->setObjectName(QString::fromLatin1(name));
  if (w <= 0 || h <= 0) {
    const QSize hint = widget->sizeHint();
    if (w <= 0) w = hint.width();
    if (h <= 0) h = hint.height();
  }
  widget->setGeometry(x, y, w, h);
  return widget;
}

QCheckBox* Check(QWidget* parent, const char* name, int x, int y, const char* caption) {
  return Place<QCheckBox>(parent, name, x, y, 0, 0, QString::fromUtf8(caption));
}
QRadioButton* Radio(QWidget* parent, const char* name, int x, int y, const char* caption) {
  return Place<QRadioButton>(parent, name, x, y, 0, 0, QString::fromUtf8(caption));
}
QLabel* Text(QWidget* parent, const char* name, int x, int y, const char* caption) {
  return Place<QLabel>(parent, name, x, y, 0, 0, QString::fromUtf8(caption));
}

// The program chooser's listing: with programsOnly, folders and executable files; else
// everything the file model lists.
class ProgramFilter : public QSortFilterProxyModel {
 public:
  explicit ProgramFilter(QObject* parent) : QSortFilterProxyModel(parent) {}
  void SetProgramsOnly(bool on) {
    programsOnly_ = on;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    if (!programsOnly_) return true;
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    return info.isDir() || info.isExecutable();
  }

 private:
  bool programsOnly_ = true;
};

// The least room between a radio button's text and the next button on its line.
constexpr int kRadioGap = 6;
// The least room between a program's box and the caption of the next one.
constexpr int kLineGap = 2;
// Rows of the column chooser: every column but the name column, and the separator.
constexpr int kChooserRows = kColumnOrderSize - 1;

void SetRadioAt(std::initializer_list<QRadioButton*> group, int position) {
  int i = 0;
  for (QRadioButton* b : group) b->setChecked(i++ == position);
}

// The value a choice takes in the dialog: the setting itself when it is in 0..count-1,
// else the setting's default, which the next apply step then writes.
int InRange(int32_t value, int count, int fallback) { return value >= 0 && value < count ? value : fallback; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Dropped files on the program boxes

namespace {
// Whether a drag carries files: its first item is a local file.
bool CarriesFile(const QMimeData* m) { return m->hasUrls() && !m->urls().isEmpty() && m->urls().first().isLocalFile(); }
}  // namespace

void ProgramPathBox::dragEnterEvent(QDragEnterEvent* e) {
  if (CarriesFile(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void ProgramPathBox::dragMoveEvent(QDragMoveEvent* e) {
  if (CarriesFile(e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void ProgramPathBox::dropEvent(QDropEvent* e) {
  const QMimeData* m = e->mimeData();
  if (!CarriesFile(m)) {
    e->ignore();
    return;
  }
  // The first file only; a path longer than a program path may be is not cut into
  // another path: the box keeps its text.
  const QString path = m->urls().first().toLocalFile();
  if (path.toUtf8().size() <= kProgramPathLimit) setText(path);
  e->acceptProposedAction();
}

// ---------------------------------------------------------------------------------------
// Creation

TForm2::TForm2(Settings& settings, ConfigHost& host, QWidget* parent)
    : QDialog(parent), settings_(settings), host_(host) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8("設定"));
  setFont(qt::JapaneseFont());
  setModal(true);
  setFixedSize(340, 333);

  PC1 = Place<QTabWidget>(this, "PC1", 4, 4, 334, 296);
  TS1 = new QWidget;
  TS1->setObjectName(QStringLiteral("TS1"));
  TS2 = new QWidget;
  TS2->setObjectName(QStringLiteral("TS2"));
  TS3 = new QWidget;
  TS3->setObjectName(QStringLiteral("TS3"));
  TS4 = new QWidget;
  TS4->setObjectName(QStringLiteral("TS4"));
  PC1->addTab(TS1, QString::fromUtf8("基本設定"));
  PC1->addTab(TS2, QString::fromUtf8("表示設定"));
  PC1->addTab(TS3, QString::fromUtf8("分類設定"));
  PC1->addTab(TS4, QString::fromUtf8("外部ﾌﾟﾛｸﾞﾗﾑ"));
  BuildBasicPage();
  BuildDisplayPage();
  BuildCategoryPage();
  BuildProgramPage();

  BtOK = Place<QPushButton>(this, "BtOK", 68, 306, 64, 24, QStringLiteral("OK"));
  Cancel = Place<QPushButton>(this, "Cancel", 152, 306, 64, 24, QStringLiteral("Cancel"));
  BtSet = Place<QPushButton>(this, "BtSet", 232, 306, 64, 24, QString::fromUtf8("適用"));
  for (QPushButton* b : {BtOK, Cancel, BtSet}) b->setAutoDefault(false);
  BtOK->setDefault(true);
  connect(BtOK, &QPushButton::clicked, this, &TForm2::BtOKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BtSet, &QPushButton::clicked, this, &TForm2::BtSetClick);

  // The page shown first; later openings show the page shown last.
  PC1->setCurrentWidget(TS1);

  // The custom colours of every colour picker of the dialog: the row colours and the
  // category colours as they stand now; the rest black.
  customColors_.fill(0);
  customColors_[0] = static_cast<uint32_t>(settings_.DColor);
  customColors_[1] = static_cast<uint32_t>(settings_.UColor);
  customColors_[2] = static_cast<uint32_t>(settings_.FColor);
  for (int k = 0; k < kCategoryCount; ++k) customColors_[8 + k] = static_cast<uint32_t>(settings_.Color[k]);
}

TForm2::~TForm2() = default;

void TForm2::BuildBasicPage() {
  QWidget* p = TS1;
  L01 = Text(p, "L01", 8, 4, "表示項目");

  // The column chooser: one column, a row per column but the name column and one for the
  // separator, no fixed row; its rows one text line high.
  SG2 = Place<qt::StringGrid>(p, "SG2", 8, 18, 96, 228);
  SG2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SG2->setColCount(1);
  SG2->setRowCount(kChooserRows);
  SG2->setFixedRows(0);
  SG2->setDefaultRowHeight(L01->height() + 2);
  SG2->setTopRow(0);
  SG2->setRow(0);
  SG2->onDrawCell = [this](QPainter& painter, int, int row, const QRect& r, const qt::GridCellState&) {
    DrawChooserCell(painter, row, r);
  };

  BUp = Place<QPushButton>(p, "BUp", 12, 248, 44, 18, QString::fromUtf8("↑"));
  BDn = Place<QPushButton>(p, "BDn", 56, 248, 44, 18, QString::fromUtf8("↓"));
  BUp->setAutoDefault(false);
  BDn->setAutoDefault(false);
  connect(BUp, &QPushButton::clicked, this, &TForm2::BUpClick);
  connect(BDn, &QPushButton::clicked, this, &TForm2::BDnClick);

  GB1 = Place<QGroupBox>(p, "GB1", 112, 9, 80, 89, QString::fromUtf8("背景色"));
  E01 = Place<QLineEdit>(GB1, "E01", 8, 16, 64, 20, QString::fromUtf8("上フォルダ"));
  E02 = Place<QLineEdit>(GB1, "E02", 8, 40, 64, 20, QString::fromUtf8("　フォルダ"));
  E03 = Place<QLineEdit>(GB1, "E03", 8, 64, 64, 20, QString::fromUtf8("　ファイル"));
  for (QLineEdit* e : {E01, E02, E03}) {
    e->setReadOnly(true);
    e->setAutoFillBackground(true);
    e->installEventFilter(this);
  }

  C09 = Check(p, "C09", 196, 17, "自動で検索開始");
  C02 = Check(p, "C02", 196, 37, "上位フォルダも表示");
  C03 = Check(p, "C03", 196, 57, "ファイルも表示");
  C04 = Check(p, "C04", 196, 76, "常にソートして表示");
  C05 = Check(p, "C05", 140, 104, "終了時のフォルダを記憶");
  C06 = Check(p, "C06", 140, 124, "探索結果を保存");
  C07 = Check(p, "C07", 160, 140, "検索途中のデータも保存");
  C08 = Check(p, "C08", 140, 164, "古いデータは自動更新");
  E06 = Place<QLineEdit>(p, "E06", 168, 180, 45, 20);
  L04 = Text(p, "L04", 220, 184, "日まで");
  C10 = Check(p, "C10", 140, 204, "削除にゴミ箱を使用");
  C11 = Check(p, "C11", 140, 220, "削除時にメッセージを出さない");
  C01 = Check(p, "C01", 140, 244, "ドライブリストにCDを表示");
}

void TForm2::BuildDisplayPage() {
  QWidget* p = TS2;
  QStringList modes;
  for (int m = 0; m < kGraphModeCount; ++m) modes << FromUtf8(GraphModeName(m, settings_));
  const QStringList counts{QString::fromUtf8("合計のみ"), QString::fromUtf8("直下のみ"),
                           QString::fromUtf8("直下/合計")};

  // The two graph columns: the same layout in GB2 and GB3.
  struct Graph {
    QGroupBox** group;
    const char* groupName;
    int x;
    const char* caption;
    QComboBox** list;
    const char* listName;
    QLabel **numCaption, **num, **denCaption, **den;
    const char *numCaptionName, *numName, *denCaptionName, *denName;
    QRadioButton **r0, **r1, **r2;
    const char *r0Name, *r1Name, *r2Name;
  };
  // clang-format off
  const Graph graphs[2] = {
      {&GB2, "GB2", 8, "グラフ（１）の計算", &CB1, "CB1", &L20, &Label8, &L21, &Label9, "L20", "Label8", "L21",
       "Label9", &RB1, &RB2, &RB3, "RB1", "RB2", "RB3"},
      {&GB3, "GB3", 168, "グラフ（２）の計算", &CB2, "CB2", &L22, &Label10, &L23, &Label11, "L22", "Label10",
       "L23", "Label11", &R11, &R12, &R13, "R11", "R12", "R13"},
  };
  // clang-format on
  for (const Graph& g : graphs) {
    QGroupBox* box = *g.group = Place<QGroupBox>(p, g.groupName, g.x, 4, 152, 138, QString::fromUtf8(g.caption));
    QComboBox* list = *g.list = Place<QComboBox>(box, g.listName, 12, 20, 96, 0);
    list->addItems(modes);
    list->setMaxVisibleItems(14);
    *g.numCaption = Text(box, g.numCaptionName, 24, 44, "分子：");
    *g.num = Place<QLabel>(box, g.numName, 56, 44, 92, 0);
    *g.denCaption = Text(box, g.denCaptionName, 24, 60, "分母：");
    *g.den = Place<QLabel>(box, g.denName, 56, 60, 92, 0);
    *g.r0 = Radio(box, g.r0Name, 32, 80, "数字とグラフ");
    *g.r1 = Radio(box, g.r1Name, 32, 96, "数字のみ");
    *g.r2 = Radio(box, g.r2Name, 32, 112, "グラフのみ");
  }
  connect(CB1, &QComboBox::currentIndexChanged, this, &TForm2::CB1Change);
  connect(CB2, &QComboBox::currentIndexChanged, this, &TForm2::CB2Change);

  C20 = Check(p, "C20", 120, 152, "グラフを規格化して表示");
  L24 = Text(p, "L24", 120, 176, "ファイル数の表示形式");
  CB4 = Place<QComboBox>(p, "CB4", 176, 192, 93, 0);
  CB4->addItems(counts);
  Label7 = Text(p, "Label7", 120, 220, "フォルダ数の表示形式");
  CB3 = Place<QComboBox>(p, "CB3", 176, 236, 93, 0);
  CB3->addItems(counts);

  GB4 = Place<QGroupBox>(p, "GB4", 8, 148, 96, 56, QString::fromUtf8("ファイルサイズ"));
  R21 = Radio(GB4, "R21", 8, 16, "バイト単位");
  R22 = Radio(GB4, "R22", 8, 32, "自動調整");
  GB5 = Place<QGroupBox>(p, "GB5", 8, 208, 96, 56, QString::fromUtf8("種類別サイズ"));
  R23 = Radio(GB5, "R23", 12, 16, "％表示");
  R24 = Radio(GB5, "R24", 12, 32, "実サイズ");
}

void TForm2::BuildCategoryPage() {
  QWidget* p = TS3;
  L30 = Text(p, "L30", 8, 16, "分類の名称");
  E30 = Place<QLineEdit>(p, "E30", 72, 12, 96, 20);
  L31 = Text(p, "L31", 192, 16, "推定圧縮率（％）");
  E31 = Place<QLineEdit>(p, "E31", 280, 12, 32, 20);
  L32 = Text(p, "L32", 8, 44, "拡張子の指定　（セミコロンで区切って複数指定できます）");
  E32 = Place<QLineEdit>(p, "E32", 4, 56, 320, 20);
  B30 = Place<QPushButton>(p, "B30", 12, 80, 48, 24, QString::fromUtf8("登録"));
  B30->setAutoDefault(false);
  connect(B30, &QPushButton::clicked, this, &TForm2::B30Click);

  // The category grid: row 0 the blank fixed header, rows 1-6 the categories 0-5 with
  // their swatch, name, extension list and ratio.
  SG1 = Place<qt::StringGrid>(p, "SG1", 4, 108, 318, 108);
  SG1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SG1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SG1->setColCount(4);
  SG1->setRowCount(kCategoryCount + 1);
  SG1->setFixedRows(1);
  SG1->setDefaultRowHeight(14);
  const int widths[4] = {21, 37, 215, 36};
  for (int c = 0; c < 4; ++c) SG1->setColWidth(c, widths[c]);
  SG1->setRow(1);
  SG1->onDrawCell = [this](QPainter& painter, int col, int row, const QRect& r, const qt::GridCellState&) {
    DrawCategoryCell(painter, col, row, r);
  };
  SG1->onMouseUp = [this](Qt::MouseButton, Qt::KeyboardModifiers, QPoint pos) {
    SG1->mouseToCell(pos, &sg1Col_, &sg1Row_);
  };
  SG1->onDblClick = [this] { SG1DblClick(); };

  L35 = Text(p, "L35", 76, 244, "他のファイルの推定圧縮率(％)");
  E33 = Place<QLineEdit>(p, "E33", 240, 240, 32, 20);
}

void TForm2::BuildProgramPage() {
  QWidget* p = TS4;
  Label12 = Text(p, "Label12", 12, 8, "Viewer 1 (Vキー) : 画像ビュワーの登録を推奨");
  E43 = Place<ProgramPathBox>(p, "E43", 8, 20, 277, 20);
  B43 = Place<QPushButton>(p, "B43", 284, 20, 32, 20, QString::fromUtf8("参照"));
  Label13 = Text(p, "Label13", 12, 44, "Viewer 2 (Aキー) : アーカイバの登録を推奨");
  E44 = Place<ProgramPathBox>(p, "E44", 8, 56, 277, 20);
  B44 = Place<QPushButton>(p, "B44", 284, 56, 32, 20, QString::fromUtf8("参照"));
  Label4 = Text(p, "Label4", 12, 80, "Viewer 3 (Fキー) : ファイラの登録を推奨");
  E45 = Place<ProgramPathBox>(p, "E45", 8, 92, 277, 20);
  B45 = Place<QPushButton>(p, "B45", 284, 92, 32, 20, QString::fromUtf8("参照"));
  // A caption keeps its whole height above its box: each line keeps its designed place
  // unless the one above needs the room, then follows it at a small gap.
  int free = 0;
  for (auto [label, box, button] : {std::tuple<QLabel*, QWidget*, QWidget*>{Label12, E43, B43},
                                    std::tuple<QLabel*, QWidget*, QWidget*>{Label13, E44, B44},
                                    std::tuple<QLabel*, QWidget*, QWidget*>{Label4, E45, B45}}) {
    label->move(label->x(), std::max(label->y(), free));
    const int boxY = std::max(box->y(), label->geometry().bottom() + 2);
    box->move(box->x(), boxY);
    button->move(button->x(), boxY);
    free = box->geometry().bottom() + 1 + kLineGap;
  }
  int tag = 0;
  for (QPushButton* b : {B43, B44, B45}) {
    b->setAutoDefault(false);
    b->setProperty("tag", tag);
    connect(b, &QPushButton::clicked, this, [this, tag] { B43Click(tag); });
    ++tag;
  }

  GB6 = Place<QGroupBox>(p, "GB6", 8, std::max(124, free + 4), 201, 109, QString::fromUtf8("中クリックの動作"));
  R31 = Radio(GB6, "R31", 12, 16, "何もしない");
  R32 = Radio(GB6, "R32", 88, 16, "エクスプローラ");
  R33 = Radio(GB6, "R33", 12, 32, "Vで開く");
  R34 = Radio(GB6, "R34", 72, 32, "Aで開く");
  R35 = Radio(GB6, "R35", 132, 32, "Ｆで開く");
  // A radio button's text never reaches the next button of its line: each keeps its
  // designed place unless the one before it needs the room, then follows it at a gap.
  for (auto line :
       {std::initializer_list<QRadioButton*>{R31, R32}, std::initializer_list<QRadioButton*>{R33, R34, R35}}) {
    int free = 0;
    for (QRadioButton* b : line) {
      b->move(std::max(b->x(), free), b->y());
      free = b->x() + b->width() + kRadioGap;
    }
  }
  // The group grows where its buttons need more room than designed.
  int right = GB6->width();
  for (QWidget* w : GB6->findChildren<QWidget*>()) right = std::max(right, w->geometry().right() + 1 + 4);
  GB6->resize(right, GB6->height());
  C41 = Check(GB6, "C41", 12, 52, "画像が多い時はＶで開く");
  C42 = Check(GB6, "C42", 12, 68, "書庫が多い時はAで開く");
  C43 = Check(GB6, "C43", 12, 84, "サブフォルダがある時はＦで開く");
}

// ---------------------------------------------------------------------------------------
// Show: settings into controls

void TForm2::showEvent(QShowEvent* e) {
  if (!e->spontaneous()) FormShow();
  QDialog::showEvent(e);
  if (!e->spontaneous()) qt::FitOnScreen(this, parentWidget());
}

void TForm2::FormShow() {
  const Settings& s = settings_;
  C01->setChecked(s.ShowCD != 0);
  C06->setChecked(s.SaveData != 0);
  C08->setChecked(s.OldCheck != 0);
  R21->setChecked(s.SizeUnit == 0);
  R22->setChecked(s.SizeUnit != 0);
  R23->setChecked(s.RatioUnit != 0);
  R24->setChecked(s.RatioUnit == 0);
  C09->setChecked(s.AutoStart != 0);
  C05->setChecked(s.LastDrive != 0);
  C03->setChecked(s.ShowFile != 0);
  C02->setChecked(s.ShowUpper != 0);
  C04->setChecked(s.AutoSort != 0);
  C10->setChecked(s.UseTrashBox != 0);
  C11->setChecked(s.SilentDel != 0);
  C41->setChecked(s.MidClickV != 0);
  C42->setChecked(s.MidClickA != 0);
  C43->setChecked(s.MidClickF != 0);

  // Picking an entry runs the list's change handler; the labels are set again in case
  // the pick did not change the index (the category names may have changed).
  CB1->setCurrentIndex(InRange(s.GMode1, kGraphModeCount, 0));
  CB1Change();
  CB2->setCurrentIndex(InRange(s.GMode2, kGraphModeCount, 1));
  CB2Change();
  CB3->setCurrentIndex(InRange(s.FolderNum, 3, 0));
  CB4->setCurrentIndex(InRange(s.FileNum, 3, 0));

  SetBoxColor(E01, static_cast<uint32_t>(s.DColor));
  SetBoxColor(E02, static_cast<uint32_t>(s.UColor));
  SetBoxColor(E03, static_cast<uint32_t>(s.FColor));

  E06->setText(QString::number(s.OpenDate));
  E43->setText(FromUtf8(s.ProgramPaths[0]));
  E44->setText(FromUtf8(s.ProgramPaths[1]));
  E45->setText(FromUtf8(s.ProgramPaths[2]));

  SetRadioAt({RB1, RB2, RB3}, InRange(s.GType1, 3, 0));
  SetRadioAt({R11, R12, R13}, InRange(s.GType2, 3, 0));
  SetRadioAt({R31, R32, R33, R34, R35}, InRange(s.MidClick, 5, 0));

  for (int k = 0; k < kCategoryCount; ++k) {
    sg1Cells_[k + 1][1] = FromUtf8(s.CategoryNames[k]);
    sg1Cells_[k + 1][2] = FromUtf8(s.ExtensionLists.List(k));
    sg1Cells_[k + 1][3] = QString::number(s.PRatio[k]);
  }
  SG1->viewport()->update();
  E33->setText(QString::number(s.PRatio[kCategoryCount]));

  // The widths the user dragged in the main window belong to their columns.
  const int shown = host_.MainGridColumnCount();
  for (int p = 0; p < shown && p < kColumnOrderSize; ++p) {
    const int32_t id = s.ColumnOrder[p];
    if (id >= 0 && id < kColumnCount) settings_.ColumnWidths[id] = host_.MainGridColumnWidth(p);
  }

  for (int i = 0; i < kColumnOrderSize; ++i) order_[i] = s.ColumnOrder[i];
  SG2->setColWidth(0, SG2->clientWidth() - 1);
  SG2->viewport()->update();
}

void TForm2::SetBoxColor(QLineEdit* box, uint32_t color) {
  int i = box == E01 ? 0 : box == E02 ? 1 : 2;
  rowColors_[i] = color;
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, ToQColor(color));
  pal.setColor(QPalette::Window, ToQColor(color));
  pal.setColor(QPalette::Text, Qt::black);
  box->setPalette(pal);
}

void TForm2::SetModeLabels(const QComboBox* list, QLabel* numerator, QLabel* denominator) {
  const int m = list->currentIndex();
  if (m < 0) return;
  numerator->setText(FromUtf8(GraphNumeratorLabel(m, settings_)));
  denominator->setText(FromUtf8(GraphDenominatorLabel(m)));
}

void TForm2::CB1Change() { SetModeLabels(CB1, Label8, Label9); }
void TForm2::CB2Change() { SetModeLabels(CB2, Label10, Label11); }

// ---------------------------------------------------------------------------------------
// The column chooser: row r shows working-order entry r + 1 (entry 0, the folder name
// column, is fixed and never listed).

QString TForm2::ChooserText(int r) const {
  if (r < 0 || r >= kChooserRows) return {};
  const int32_t id = order_[r + 1];
  if (id < 0) return QStringLiteral("---------");
  if (id >= kColumnCount) return {};
  return FromUtf8(HeaderText(id, settings_));
}

void TForm2::DrawChooserCell(QPainter& p, int row, const QRect& r) {
  // The grid's current brush and pen: the selection colours on the selected row.
  p.fillRect(r, p.brush());
  p.drawText(r.adjusted(4, 1, -4, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ChooserText(row));
}

void TForm2::BUpClick() {
  const int r = SG2->row();
  if (r < 1 || r > kChooserRows - 1) return;
  std::swap(order_[r + 1], order_[r]);
  SG2->setRow(r - 1);
  SG2->viewport()->update();
}

void TForm2::BDnClick() {
  const int r = SG2->row();
  if (r < 0 || r > kChooserRows - 2) return;
  std::swap(order_[r + 1], order_[r + 2]);
  SG2->setRow(r + 1);
  SG2->viewport()->update();
}

// ---------------------------------------------------------------------------------------
// The category grid

void TForm2::DrawCategoryCell(QPainter& p, int col, int row, const QRect& r) {
  if (row < 1 || row > kCategoryCount) return;  // the header row stays blank
  if (col == 0) {
    p.fillRect(r.adjusted(3, 2, -3, -2), ToQColor(static_cast<uint32_t>(settings_.Color[row - 1])));
    return;
  }
  p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sg1Cells_[row][col]);
}

// ---------------------------------------------------------------------------------------
// Colours

std::optional<uint32_t> TForm2::PickColor(uint32_t initial) {
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, ToQColor(customColors_[i]));
  QColorDialog dialog(ToQColor(initial), this);
  dialog.setObjectName(QStringLiteral("ColorPicker"));
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  const bool ok = dialog.exec() == QDialog::Accepted;
  // The custom colours the user set in the picker last until exit, confirmed or not.
  for (int i = 0; i < 16; ++i) customColors_[i] = FromQColor(QColorDialog::customColor(i));
  if (!ok) return std::nullopt;
  return FromQColor(dialog.selectedColor());
}

void TForm2::E01DblClick(QLineEdit* box) {
  const int i = box == E01 ? 0 : box == E02 ? 1 : 2;
  if (auto c = PickColor(rowColors_[i])) SetBoxColor(box, *c);
}

bool TForm2::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonDblClick && (watched == E01 || watched == E02 || watched == E03)) {
    E01DblClick(static_cast<QLineEdit*>(watched));
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TForm2::SG1DblClick() {
  if (sg1Col_ == 0) {
    if (sg1Row_ < 1 || sg1Row_ > kCategoryCount) return;
    const int k = sg1Row_ - 1;
    // A category colour is stored at once: not waiting for the apply step, and not
    // undone by "Cancel".
    if (auto c = PickColor(static_cast<uint32_t>(settings_.Color[k]))) {
      settings_.Color[k] = static_cast<int32_t>(*c);
      SG1->viewport()->update();
    }
    return;
  }
  const int r = SG1->row();
  if (r < 1 || r > kCategoryCount) return;
  E30->setText(sg1Cells_[r][1]);
  E32->setText(sg1Cells_[r][2]);
  E31->setText(sg1Cells_[r][3]);
}

void TForm2::B30Click() {
  const int r = SG1->row();
  if (r < 1 || r > kCategoryCount) return;
  sg1Cells_[r][1] = E30->text();
  sg1Cells_[r][2] = E32->text();
  sg1Cells_[r][3] = E31->text();
  SG1->viewport()->update();
}

// ---------------------------------------------------------------------------------------
// Program paths

void TForm2::B43Click(int tag) {
  QLineEdit* box = tag == 0 ? E43 : tag == 1 ? E44 : E45;
  QFileDialog dialog(this, QString::fromUtf8("実行ファイルの選択"), FromUtf8(settings_.ProgramDir));
  dialog.setObjectName(QStringLiteral("ProgramChooser"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Linux programs carry no extension: "実行ファイル" lists the folders and the files the
  // user may run, "全てのﾌｧｲﾙ" every folder and file. The file model's own permission
  // filters hide what has a permission rather than show it, so the choice is a proxy.
  const QString programs = QString::fromUtf8("実行ファイル (*)");
  const QString all = QString::fromUtf8("全てのﾌｧｲﾙ (*)");
  dialog.setNameFilters({programs, all});
  dialog.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Files);
  auto* programFilter = new ProgramFilter(&dialog);
  dialog.setProxyModel(programFilter);
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&, programFilter](const QString& f) { programFilter->SetProgramsOnly(f == programs); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();
  if (path.toUtf8().size() <= kProgramPathLimit) box->setText(path);
}

// ---------------------------------------------------------------------------------------
// Apply

void TForm2::BtSetClick() {
  Settings& s = settings_;
  s.ShowCD = C01->isChecked();
  s.SaveData = C06->isChecked();
  s.AutoStart = C09->isChecked();
  s.OldCheck = C08->isChecked();
  s.LastDrive = C05->isChecked();
  s.SizeUnit = R22->isChecked() ? 1 : 0;
  s.RatioUnit = R23->isChecked() ? 1 : 0;
  s.ShowFile = C03->isChecked();
  s.ShowUpper = C02->isChecked();
  s.AutoSort = C04->isChecked();
  s.UseTrashBox = C10->isChecked();
  s.SilentDel = C11->isChecked();
  s.MidClickV = C41->isChecked();
  s.MidClickA = C42->isChecked();
  s.MidClickF = C43->isChecked();

  s.GMode1 = CB1->currentIndex();
  s.GMode2 = CB2->currentIndex();
  s.FolderNum = CB3->currentIndex();
  s.FileNum = CB4->currentIndex();
  // The graph columns' headers follow GMode1 and GMode2 (HeaderText).

  s.GType1 = RB2->isChecked() ? 1 : RB3->isChecked() ? 2 : 0;
  s.GType2 = R12->isChecked() ? 1 : R13->isChecked() ? 2 : 0;
  {
    int position = 0;
    for (QRadioButton* b : {R31, R32, R33, R34, R35}) {
      if (b->isChecked()) {
        s.MidClick = position;
        break;
      }
      ++position;
    }
  }

  s.DColor = static_cast<int32_t>(rowColors_[0]);
  s.UColor = static_cast<int32_t>(rowColors_[1]);
  s.FColor = static_cast<int32_t>(rowColors_[2]);

  for (int i = 0; i < kColumnOrderSize; ++i) s.ColumnOrder[i] = order_[i];
  int widths[kColumnCount];
  int shown = 0;
  while (shown < kColumnCount && s.ColumnOrder[shown] >= 0) {
    widths[shown] = ShownColumnWidth(s.ColumnWidths, s.ColumnOrder[shown]);
    ++shown;
  }
  host_.SetMainGridColumns(shown, widths);

  s.OpenDate = DecimalValue(E06->text());

  ExtensionListSet lists;
  for (int k = 0; k < kCategoryCount; ++k) {
    s.CategoryNames[k] = CutText(sg1Cells_[k + 1][1], kCategoryNameLimit);
    lists[k] = CutText(sg1Cells_[k + 1][2], kExtensionListLimit);
    s.PRatio[k] = DecimalValue(sg1Cells_[k + 1][3]);
  }
  const bool listsChanged = lists != *s.ExtensionLists.Load();
  s.ExtensionLists.Store(lists);  // published whole: the scanner may be reading
  if (listsChanged) host_.ExtensionListsApplied();
  s.PRatio[kCategoryCount] = DecimalValue(E33->text());

  ProgramPathBox* boxes[3] = {E43, E44, E45};
  for (int i = 0; i < 3; ++i) {
    // A path that does not fit is never cut into another path: that program stays.
    const QByteArray bytes = boxes[i]->text().toUtf8();
    if (bytes.size() <= kProgramPathLimit) s.ProgramPaths[i] = bytes.toStdString();
  }

  SG2->viewport()->update();
  SG1->viewport()->update();
  host_.RepaintMainGrid();
}

void TForm2::BtOKClick() {
  BtSetClick();
  accept();
}

}  // namespace ambrel
