#include "app/Mainform.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/qt/JapaneseFont.h"
#include "app/qt/PanelBar.h"
#include "app/qt/QtCanvas.h"
#include "app/qt/QtTranslations.h"
#include "app/qt/ScreenFit.h"
#include "app/qt/StringGrid.h"
#include "core/FileListing.h"
#include "core/ScanData.h"
#include "platform/BoundedCall.h"
#include "view/Columns.h"
#include "view/Paint.h"

#include "app/DList.h"
#include "app/FileTypesWindow.h"
#include "app/FolderOps.h"
#include "app/LargestFilesWindow.h"
#include "app/OptionForms.h"
#include "app/TreemapWindow.h"

static void InitAmbrelResources() { Q_INIT_RESOURCE(ambrel); }

namespace ambrel {

namespace {
using qt::JapaneseFont;

QString FromBytes(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  b->setAutoDefault(false);
  return b;
}

QAction* MakeItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key = {}) {
  auto* a = new QAction(caption, menu);
  a->setObjectName(name);
  if (!key.isEmpty()) {
    a->setShortcut(key);
    // The grid hands its keys to the menu itself (StringGrid::triggerShortcut).
    a->setShortcutContext(Qt::WidgetShortcut);
  }
  menu->addAction(a);
  return a;
}

QAction* MakeSeparator(QMenu* menu, const char* name) {
  QAction* a = menu->addSeparator();
  a->setObjectName(name);
  return a;
}
}  // namespace

TForm1::TForm1(const StartOptions& options, QWidget* parent)
    : QWidget(parent),
      session_(DefaultFileSystem(), options.programDir.empty() ? FindProgramDir() : options.programDir, this, *this) {
  InitAmbrelResources();
  setObjectName("Form1");
  shiftHeld = [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; };
  BuildControls();
  BuildMenu();
  // The grid paints from the tree while the scanner may change it.
  SG1->paintMutex = &session_.tree().Mutex();
  // The folder's files are read off this thread: a huge folder, or one on a slow or dead
  // mount, never holds the window; its file rows come with a rebuild once read.
  session_.ListFilesInBackground([this] {
    QMetaObject::invokeMethod(
        this, [this] { session_.FilesReady(); }, Qt::QueuedConnection);
  });
  setWindowTitle(QStringLiteral("Ambrel Ver1.0β4"));
  // Every size of the program icon, so that a scaled screen gets one drawn at its size.
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/ambrel-%1.png").arg(size));
  setWindowIcon(icon);
  // The design size is the smallest the window gets; the grid keeps its margins to the
  // window's edges as the window grows.
  MinWindowSize = size();
  gridWidthOffset = SG1->width() - width();
  gridHeightOffset = SG1->height() - height();
  setMinimumSize(MinWindowSize);
  // The standard dialogs speak Japanese, as the rest of the window does.
  qt::InstallJapaneseQtTexts();
  images.Load(":/icons.png", 16, QColor(255, 0, 255));
  // The graph columns leave room for the widest percentage text in the grid's font.
  PercentTextWidth = QFontMetrics(gridFont).horizontalAdvance("100.00%");
  // The settings come before anything that reads them: the path box's history, the
  // window's bounds and the columns' widths among them.
  const QRect g = geometry();
  Settings& settings = session_.settings();
  if (std::optional<MainWindowLayout> layout =
          LoadSettings(settings, WindowBounds{g.x(), g.y(), g.width(), g.height()})) {
    const WindowBounds& b = layout->bounds;
    if (b.w > 0 && b.h > 0)
      setGeometry(b.x, b.y, std::max(b.w, MinWindowSize.width()), std::max(b.h, MinWindowSize.height()));
    SG1->setColCount(static_cast<int>(layout->columnWidths.size()));
    for (int c = 0; c < SG1->colCount(); ++c) SG1->setColWidth(c, layout->columnWidths[static_cast<std::size_t>(c)]);
  }
  if (settings.fileState == SettingsFileState::NotRead) {
    // The name the save at exit keeps the file under, as it stands now.
    announcedBackup_ = SettingsBackupPath(settings);
    const std::size_t slash = announcedBackup_.find_last_of(kPathSeparator);
    ShowNotice("設定ファイル '" + SettingsFilePath(settings) + "' " + settings.fileProblem +
               "。\n既定の設定で起動します。" +
               (announcedBackup_.empty()
                    ? std::string("元のファイルを残す名前が空いていないため、終了時に設定は保存されません。")
                    : "終了時に元のファイルは " + announcedBackup_.substr(slash + 1) + " として残します。"));
  }
  for (const std::string& path : settings.FolderHistory)
    CB1->addItem(PathDisplayText(path), QByteArray(path.data(), static_cast<qsizetype>(path.size())));
  // The sort menus are named after the categories, which the settings name.
  BuildDriveMenu();
  BuildSortMenuItems();
  // The start folder: the command line's, else the newest history entry, else home, so
  // that navigation always has a folder to start from.
  if (!options.startPath.empty()) {
    session_.SetStartPath(options.startPath);
    SetPathBoxText(CB1, session_.StartPath());
  } else {
    if (CB1->count() > 0) CB1->setCurrentIndex(0);
    std::string path = PathBoxText(CB1);
    if (path.size() > kMaxPathText) path.clear();
    if (path.empty()) {
      const QByteArray home = QDir::homePath().toUtf8();
      path.assign(home.constData(), static_cast<std::size_t>(home.size()));
      SetPathBoxText(CB1, path);
    }
    session_.SetStartPath(path);
  }
  // The other windows, in the order options dialog (TForm2), drive list (TForm3), move
  // dialog (TForm4, made with the folder operations).
  CreateOtherForms();
  scanTimer_ = new QTimer(this);
  scanTimer_->setInterval(800);
  connect(scanTimer_, &QTimer::timeout, this, [this] { ScanTimerProc(); });
  // With LastDrive on, the start folder's volume is opened at once; last, since opening
  // may scan and the scan reports to every part made above.
  std::error_code notFile;
  if (!options.startPath.empty() && std::filesystem::is_regular_file(options.startPath, notFile)) {
    // A file on the command line is a scan made elsewhere.
    OpenImport(options.startPath);
  } else if (settings.LastDrive && IsUsablePath(session_.StartPath())) {
    const std::string drive = session_.DriveOfPath(session_.StartPath());
    if (!drive.empty()) OpenDrive(drive);
  }
  setAcceptDrops(true);
}

TForm1::~TForm1() {
  if (!closed_) FormClose(false);
}

void TForm1::CreateOtherForms() {
  CreateOptionForms(*this);
  folderOps = MakeFolderOperations(*this);
  Form5 = new TForm5(*this);
  LargestForm = new LargestFilesWindow(*this);
  TypesForm = new FileTypesWindow(*this);
}

void TForm1::BuildControls() {
  gridFont = JapaneseFont(12);
  setFont(gridFont);
  resize(kDesignWidth, kDesignHeight);
  move(191, 107);

  SG1 = new qt::StringGrid(this);
  SG1->setObjectName("SG1");
  SG1->setGeometry(0, 36, 504, 433);
  SG1->setFont(gridFont);
  SG1->setColCount(6);
  const int designWidths[6] = {50, 53, 53, 51, 47, 50};
  for (int c = 0; c < 6; ++c) SG1->setColWidth(c, designWidths[c]);
  SG1->setRowCount(2);
  SG1->setFixedRows(1);
  SG1->setDefaultRowHeight(16);
  SG1->onDrawCell = [this](QPainter& p, int c, int r, const QRect& rect, const qt::GridCellState& st) {
    DrawCell(p, c, r, rect, st.selected);
  };
  // The numbers of a column are condensed alike: by the widest of the rows painted.
  SG1->onPaintRows = [this](const std::vector<int>& gridRows) {
    QImage none(1, 1, QImage::Format_RGB32);
    QPainter p(&none);
    qt::QtCanvas canvas(p, gridFont, nullptr, qt::SystemColorsOf(SG1->palette()));
    GridPaintContext ctx{session_.tree(),           session_.settings(),        session_.rows(),
                         session_.driveInfo().kind, session_.ColumnCtx().drive, PercentTextWidth};
    ctx.baseline = session_.BaselineOrNull();
    columnTextWidths_.assign(static_cast<std::size_t>(SG1->colCount()), 0);
    for (int c = 0; c < SG1->colCount(); ++c)
      columnTextWidths_[static_cast<std::size_t>(c)] = ColumnTextWidth(canvas, ctx, c, gridRows);
    UpdateStatusNote();
  };
  // The row of a folder that could not be read says so.
  SG1->onToolTip = [this](int, int row) {
    MutexLock lock(session_.tree().Mutex());
    return IsUnreadableRow(session_.RowAt(row)) ? QString::fromUtf8(kUnreadableFolderText) : QString();
  };
  SG1->onMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint pos) { SG1MouseDown(b, m, pos); };
  SG1->onMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint pos) { SG1MouseUp(b, m, pos); };
  SG1->onDblClick = [this] { SG1DblClick(); };
  SG1->onKeyDown = [this](int key, Qt::KeyboardModifiers m) { SG1KeyDown(key, m); };
  SG1->onWheel = [this](int rotation) { SG1Wheel(rotation); };
  // The scroll bar coming or going narrows or widens the cells as a resize does.
  SG1->onVerticalBarChange = [this](bool shown) { FitColumns(shown ? -1 : 1); };

  BtStart = MakeButton(this, "BtStart", QStringLiteral("検索開始"), QRect(4, 8, 64, 23));
  CB1 = new QComboBox(this);
  CB1->setObjectName("CB1");
  CB1->setEditable(true);
  CB1->setInsertPolicy(QComboBox::NoInsert);
  CB1->setGeometry(72, 8, 204, 23);
  CB1->setFont(JapaneseFont(15));
  CB1->setMaxVisibleItems(12);
  KeepPathBytes(CB1);
  // History entries that begin with the typed text are offered in a popup; the text
  // itself stays as typed, so typing never changes what Enter opens.
  auto* completer = new QCompleter(CB1->model(), CB1);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  completer->setCaseSensitivity(Qt::CaseSensitive);
  CB1->setCompleter(completer);
  Jump = MakeButton(this, "Jump", QStringLiteral("移動"), QRect(276, 8, 36, 23));
  BtTop = MakeButton(this, "BtTop", QStringLiteral("Top"), QRect(316, 8, 40, 23));
  BtBack = MakeButton(this, "BtBack", QStringLiteral("←Back"), QRect(356, 8, 48, 23));
  BtOpt = MakeButton(this, "BtOpt", QStringLiteral("設定"), QRect(412, 8, 41, 23));
  BtEnd = MakeButton(this, "BtEnd", QStringLiteral("終了"), QRect(460, 8, 40, 23));
  Jump->setDefault(true);

  connect(BtStart, &QPushButton::clicked, this, [this] { BtStartClick(BtStart); });
  connect(Jump, &QPushButton::clicked, this, [this] { JumpClick(); });
  connect(BtTop, &QPushButton::clicked, this, [this] { BtTopClick(); });
  connect(BtBack, &QPushButton::clicked, this, [this] { BtBackClick(); });
  connect(BtOpt, &QPushButton::clicked, this, [this] { BtOptClick(); });
  connect(BtEnd, &QPushButton::clicked, this, [this] { BtEndClick(); });

  // Enter presses the focused button, else Jump (the default button); Esc presses BtEnd.
  // The path box's completion popup is closed by either first: Enter then jumps to the
  // path in the box (the entry picked in the popup is already its text), and Esc only
  // closes it, as Esc closes any popup. An open popup would otherwise take the next click.
  const auto closeCompletion = [completer] {
    if (!completer->popup()->isVisible()) return false;
    completer->popup()->hide();
    return true;
  };
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), this);
    connect(enter, &QShortcut::activated, this, [this, closeCompletion] {
      closeCompletion();
      auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
      (focused && focused->window() == this ? focused : Jump)->click();
    });
  }
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this, closeCompletion] {
    if (!closeCompletion()) BtEnd->click();
  });

  SB1 = new qt::PanelBar(this);
  SB1->setObjectName("SB1");
  SB1->setGeometry(0, 469, 504, 20);
  SB1->setPanelCount(6);
  for (int i = 0; i < 6; ++i) SB1->setPanelWidth(i, 50);
  SB1->setPanelOwnerDrawn(0, true);
  SB1->setPanelOwnerDrawn(5, true);
  SB1->onDrawPanel = [this](QPainter& p, int panel, const QRect& r) { DrawPanel(p, panel, r); };
  SB1->onMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint pos) { SG1MouseDown(b, m, pos); };
  SB1->onDblClick = [this] { SB1DblClick(); };
}

void TForm1::BuildMenu() {
  PM1 = new QMenu(this);
  PM1->setObjectName("PM1");
  RA4 = PM1->addMenu(QStringLiteral("ドライブ変更"));
  RA4->setObjectName("RA4");
  RA4->menuAction()->setObjectName("RA4");
  N1 = MakeSeparator(PM1, "N1");
  P10 = MakeItem(PM1, "P10", QStringLiteral("検索-開始"));
  P11 = MakeItem(PM1, "P11", QStringLiteral("検索-再開"));
  P12 = MakeItem(PM1, "P12", QStringLiteral("フォルダ再検索"));
  P11->setEnabled(false);  // until a tree can be resumed
  N7 = MakeSeparator(PM1, "N7");
  P14 = PM1->addMenu(QStringLiteral("ソート-占有率"));
  P14->setObjectName("P14");
  P14->menuAction()->setObjectName("P14");
  P15 = PM1->addMenu(QStringLiteral("ソート-サイズ"));
  P15->setObjectName("P15");
  P15->menuAction()->setObjectName("P15");
  N2 = MakeSeparator(PM1, "N2");
  RA5 = MakeItem(PM1, "RA5", QStringLiteral("パス名のコピー"), QKeySequence(Qt::CTRL | Qt::Key_C));
  RA3 = MakeItem(PM1, "RA3", QStringLiteral("空フォルダの削除"));
  RA1 = MakeItem(PM1, "RA1", QStringLiteral("フォルダの削除"), QKeySequence(Qt::Key_Delete));
  RA8 = MakeItem(PM1, "RA8", QStringLiteral("フォルダを移動"), QKeySequence(Qt::Key_M));
  N3 = MakeSeparator(PM1, "N3");
  RA2 = MakeItem(PM1, "RA2", QStringLiteral("フォルダを開く"), QKeySequence(Qt::CTRL | Qt::Key_O));
  RA6 = MakeItem(PM1, "RA6", QStringLiteral("プロパティ表示"), QKeySequence(Qt::Key_I));
  N11 = MakeItem(PM1, "N11", QStringLiteral("外部プログラム(1)"), QKeySequence(Qt::Key_V));
  N21 = MakeItem(PM1, "N21", QStringLiteral("外部プログラム(2)"), QKeySequence(Qt::Key_A));
  N31 = MakeItem(PM1, "N31", QStringLiteral("外部プログラム(3)"), QKeySequence(Qt::Key_F));
  N11->setData(0);
  N21->setData(1);
  N31->setData(2);
  MakeSeparator(PM1, "N9");
  PImport = MakeItem(PM1, "PImport", QStringLiteral("スキャンファイルを開く..."));
  PExport = MakeItem(PM1, "PExport", QStringLiteral("スキャンファイルに書き出す..."));
  N8 = MakeSeparator(PM1, "N8");
  P16 = MakeItem(PM1, "P16", QStringLiteral("ツリーマップ"), QKeySequence(Qt::Key_T));
  P16->setCheckable(true);
  P17 = MakeItem(PM1, "P17", QStringLiteral("大きいファイル"), QKeySequence(Qt::Key_L));
  P18 = MakeItem(PM1, "P18", QStringLiteral("ファイルの種類"), QKeySequence(Qt::Key_E));
  // Hidden items: they exist only for their shortcuts.
  P01 = MakeItem(PM1, "P01", QStringLiteral("Home"), QKeySequence(Qt::Key_Home));
  P02 = MakeItem(PM1, "P02", QStringLiteral("End"), QKeySequence(Qt::Key_End));
  P03 = MakeItem(PM1, "P03", QStringLiteral("BkSp"), QKeySequence(Qt::Key_Backspace));
  SDel = MakeItem(PM1, "SDel", QStringLiteral("SDel"), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  CDel = MakeItem(PM1, "CDel", QStringLiteral("CDel"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
  for (QAction* hidden : {P01, P02, P03, SDel, CDel}) hidden->setVisible(false);

  connect(P10, &QAction::triggered, this, [this] { BtStartClick(P10); });
  connect(P11, &QAction::triggered, this, [this] { BtStartClick(P11); });
  connect(P12, &QAction::triggered, this, [this] { P12Click(); });
  connect(PImport, &QAction::triggered, this, [this] { PImportClick(); });
  connect(PExport, &QAction::triggered, this, [this] { PExportClick(); });
  connect(P01, &QAction::triggered, this, [this] { P01Click(); });
  connect(P02, &QAction::triggered, this, [this] { P02Click(); });
  connect(P03, &QAction::triggered, this, [this] { P03Click(); });
  connect(P16, &QAction::triggered, this, [this] {
    if (auto* map = qobject_cast<TForm5*>(Form5)) map->ToggleTreeMap();
  });
  connect(P17, &QAction::triggered, this, [this] {
    if (auto* w = qobject_cast<LargestFilesWindow*>(LargestForm)) w->Toggle();
  });
  connect(P18, &QAction::triggered, this, [this] {
    if (auto* w = qobject_cast<FileTypesWindow*>(TypesForm)) w->Toggle();
  });
  SG1->setPopupMenu(PM1);
}

void TForm1::BuildSortMenuItems() {
  for (int tag = 0; tag < 12; ++tag) {
    QMenu* under = tag < 6 ? P14 : P15;
    const std::string& name = session_.settings().CategoryNames[static_cast<std::size_t>(tag % 6)];
    auto* item = new QAction(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), under);
    item->setObjectName(QStringLiteral("SortMenuItem%1").arg(tag));
    item->setData(tag);
    under->addAction(item);
    connect(item, &QAction::triggered, this, [this, tag] { P14Click(tag); });
    SortMenuItems[tag] = item;
  }
  // By the change since the saved tree: tag 12, sort key 24.
  SortChangeItem = new QAction(QStringLiteral("増減"), P15);
  SortChangeItem->setObjectName(QStringLiteral("SortMenuItem12"));
  SortChangeItem->setData(12);
  P15->addAction(SortChangeItem);
  connect(SortChangeItem, &QAction::triggered, this, [this] { P14Click(12); });
  // By what deleting would free: tag 13, sort key 25.
  SortFreesItem = new QAction(QStringLiteral("解放可能"), P15);
  SortFreesItem->setObjectName(QStringLiteral("SortMenuItem13"));
  SortFreesItem->setData(13);
  P15->addAction(SortFreesItem);
  connect(SortFreesItem, &QAction::triggered, this, [this] { P14Click(13); });
}

void TForm1::ShowBaselineDate() {
  QString title = QStringLiteral("Ambrel Ver1.0β4");
  if (session_.Imported()) {
    const ImportedScan& scan = session_.importedScan();
    title += QStringLiteral("  取り込んだスキャン: ") + FromBytes(scan.rootPath) + QStringLiteral(" [") +
             FromBytes(scan.label) + QStringLiteral("] ") +
             (scan.timestamp > 0 ? FromBytes(DateText(PackTime(scan.timestamp))) : QStringLiteral("日時不明"));
    if (session_.BaselineScanTime() > 0)
      title += QStringLiteral("  ") + FromBytes(BaselineDateText(PackTime(session_.BaselineScanTime())));
    setWindowTitle(title);
    return;
  }
  const Baseline& baseline = session_.baseline();
  if (!baseline.Empty()) {
    // A file time in 100-ns units since 1601 as seconds since 1970.
    const int64_t unixSeconds = baseline.SavedFileTime() / 10000000 - 11644473600LL;
    title += QStringLiteral("  ") + FromBytes(BaselineDateText(PackTime(unixSeconds)));
  }
  setWindowTitle(title);
}

int TForm1::ColumnIdAt(int c) const {
  if (c < 0 || c >= SG1->colCount() || c >= kColumnOrderSize) return -1;
  return session_.settings().ColumnOrder[static_cast<std::size_t>(c)];
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FormResize(e->oldSize());
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Saved bounds never leave the window, its buttons or its status bar off the screen.
  if (!e->spontaneous()) qt::FitOnScreen(this);
}

void TForm1::FormResize(QSize) {
  // Never smaller than the design: the controls are placed for at least that size.
  if (width() < MinWindowSize.width() || height() < MinWindowSize.height()) {
    resize(std::max(width(), MinWindowSize.width()), std::max(height(), MinWindowSize.height()));
    return;  // the resize comes back here with the corrected size
  }
  // The grid follows the window; d is how much wider it became.
  const int before = SG1->width();
  SG1->resize(width() + gridWidthOffset, height() + gridHeightOffset);
  const int d = SG1->width() - before;
  // The path box takes the width, so the buttons to its right move with the edge.
  CB1->resize(CB1->width() + d, CB1->height());
  for (QPushButton* b : {Jump, BtTop, BtBack, BtOpt, BtEnd}) b->move(b->x() + d, b->y());
  SB1->setGeometry(0, height() - SB1->height(), width(), SB1->height());
  // The columns fill the grid's new width.
  FitColumns(d);
}

namespace {
// The narrowest a narrower window makes the name column: its icon and about eight
// full-width characters stay readable.
constexpr int kMinNameColumnWidth = 120;
// The narrowest a narrower window makes any other column.
constexpr int kMinColumnWidth = 32;
}  // namespace

void TForm1::FitColumns(int d, bool squeezeOthers) {
  int spare = SG1->clientWidth() - SG1->columnsWidth();
  if (!((d > 0 && spare > 0) || (d <= 0 && spare < 0)) || SG1->colCount() == 0) return;
  int graph = -1;  // the first grid column that shows graph column 1
  for (int c = 0; c < SG1->colCount() && graph < 0; ++c)
    if (ColumnIdAt(c) == 2) graph = c;
  const auto grow = [this](int c, int by) { SG1->setColWidth(c, SG1->colWidth(c) + by); };

  if (spare > 0) {
    // Wider: columns squeezed by an earlier narrowing get their width back first, as long
    // as nobody changed them since; graph column 1 and the name column take the rest.
    for (Squeeze& q : squeezed_) {
      if (q.column >= SG1->colCount() || ColumnIdAt(q.column) != q.id || SG1->colWidth(q.column) != q.width) {
        q.taken = 0;
        continue;
      }
      const int give = std::min(spare, q.taken);
      grow(q.column, give);
      q.taken -= give;
      q.width += give;
      spare -= give;
    }
    std::erase_if(squeezed_, [](const Squeeze& q) { return q.taken == 0; });
    if (graph >= 0) {
      grow(graph, spare / 2);
      spare -= spare / 2;
    }
    grow(0, spare);
    return;
  }

  // Narrower: graph column 1 gives half the overflow (rounded up) and the name column the
  // rest, neither below its minimum; what they cannot give comes from the widest of the
  // other columns, none below kMinColumnWidth; what is left overflows the grid.
  int need = -spare;
  const int minGraph = PercentTextWidth + 22;  // the number and a short bar
  const auto room = [this](int c, int least) { return std::max(0, SG1->colWidth(c) - least); };
  int fromGraph = graph >= 0 ? std::min((need + 1) / 2, room(graph, minGraph)) : 0;
  const int fromName = std::min(need - fromGraph, room(0, kMinNameColumnWidth));
  if (graph >= 0) fromGraph = std::min(need - fromName, room(graph, minGraph));
  if (graph >= 0) grow(graph, -fromGraph);
  grow(0, -fromName);
  need -= fromGraph + fromName;
  std::vector<int> taken(static_cast<std::size_t>(SG1->colCount()), 0);
  while (need > 0 && squeezeOthers) {
    int widest = -1;
    for (int c = SG1->colCount() - 1; c > 0; --c)
      if (c != graph && room(c, kMinColumnWidth) > 0 && (widest < 0 || SG1->colWidth(c) > SG1->colWidth(widest)))
        widest = c;
    if (widest < 0) break;
    grow(widest, -1);
    ++taken[static_cast<std::size_t>(widest)];
    --need;
  }
  for (int c = 1; c < SG1->colCount(); ++c) {
    if (taken[static_cast<std::size_t>(c)] == 0) continue;
    auto it = std::find_if(squeezed_.begin(), squeezed_.end(), [&](const Squeeze& q) { return q.column == c; });
    if (it == squeezed_.end() || it->id != ColumnIdAt(c)) {
      if (it != squeezed_.end()) squeezed_.erase(it);
      squeezed_.push_back(Squeeze{c, ColumnIdAt(c), 0, 0});
      it = squeezed_.end() - 1;
    }
    it->taken += taken[static_cast<std::size_t>(c)];
    it->width = SG1->colWidth(c);
  }
}

void TForm1::RefitColumns() { FitColumns(SG1->clientWidth() - SG1->columnsWidth(), false); }

void TForm1::SG1Wheel(int rotation) {
  const int fixed = SG1->fixedRows();
  if (rotation > 0) {
    SG1->setTopRow(std::max(fixed, SG1->topRow() - 2));
  } else {
    const int rest = SG1->rowCount() - SG1->visibleRowCount() - SG1->topRow();
    if (rest > 1)
      SG1->setTopRow(SG1->topRow() + 2);
    else if (rest == 1)
      SG1->setTopRow(SG1->topRow() + 1);
  }
}

void TForm1::BtOptClick() {
  if (auto* dialog = qobject_cast<QDialog*>(Form2)) dialog->exec();
}

void TForm1::BtEndClick() { close(); }

void TForm1::SB1DblClick() {
  if (auto* list = qobject_cast<TForm3*>(Form3)) list->ShowDriveList();
}

void TForm1::closeEvent(QCloseEvent* e) {
  // A folder operation at work is asked to stop first (the person is asked whether to);
  // the window closes once it has ended and the tree follows what it did.
  if (!closed_ && folderOps != nullptr && folderOps->Running()) {
    e->ignore();
    if (!closingForSignal) {
      QMessageBox box(QMessageBox::Question, QStringLiteral("Ambrel"),
                      QStringLiteral("フォルダの操作を実行中です。中止して終了しますか?\n"
                                     "(終わった部分はそのまま残ります)"),
                      QMessageBox::NoButton, this);
      box.setObjectName(QStringLiteral("StopOperationQuestion"));
      QPushButton* yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
      QPushButton* no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
      yes->setObjectName(QStringLiteral("yes"));
      no->setObjectName(QStringLiteral("no"));
      box.setDefaultButton(no);
      box.setEscapeButton(no);
      box.exec();
      if (box.clickedButton() != yes) return;
    }
    if (folderOps->Running()) {
      folderOps->StopThenClose();
      return;
    }
    // It ended while the question showed: the window closes now.
  }
  if (!closed_) FormClose(!closingForSignal);
  e->accept();
  // The program ends with its main window, whatever other window is still open.
  if (quitOnClose) QCoreApplication::quit();
}

void TForm1::FormClose(bool showProblems) {
  closed_ = true;
  // A running scan stops first: the tree is saved or freed below. The wait serves the
  // worker's last calls. A worker stuck on a mount that does not answer is left behind:
  // the window closes without saving or freeing the tree it may still write to, and the
  // program ends without destroying it (app/main.cpp).
  const bool scannerStuck = session_.ScannerBusy() && !StopAndWaitForScanner(MountAnswerLimit());
  scanTimer_->stop();
  // The icon strip goes; whatever paints from here on paints without icons.
  images.Clear();
  // The settings, with the window's bounds, the grid's widths and the path history,
  // while the controls still hold them.
  Settings& settings = session_.settings();
  settings.FolderHistory.clear();
  for (int i = 0; i < CB1->count(); ++i) settings.FolderHistory.push_back(HistoryEntry(CB1, i));
  std::vector<int32_t> widths;
  for (int c = 0; c < SG1->colCount(); ++c) widths.push_back(SG1->colWidth(c));
  const QRect g = geometry();
  // The drive list's column widths, left, top and width.
  if (auto* list = qobject_cast<TForm3*>(Form3)) list->SaveDriveListLayout();
  // The treemap window's bounds, whether it is open, and its colouring.
  if (auto* map = qobject_cast<TForm5*>(Form5)) map->SaveTreeMapLayout();
  std::string kept;
  WriteFailure failure;
  saveProblems.clear();
  if (!SaveSettings(settings, WindowBounds{g.x(), g.y(), g.width(), g.height()}, widths, &kept, &failure))
    saveProblems.push_back("設定ファイル '" + failure.path + "' を保存できませんでした: " + failure.reason);
  // The old file's new name goes to standard error; to the message too should it differ
  // from the one the start notice gave.
  if (!kept.empty()) std::fprintf(stderr, "ambrel: the old settings file is kept as '%s'\n", kept.c_str());
  const bool keptElsewhere = !kept.empty() && kept != announcedBackup_;
  // The tree of the open volume is saved, or every saved tree deleted; the rows, the
  // file listing and the tree go.
  failure = WriteFailure{};
  if (scannerStuck)
    std::fprintf(stderr, "ambrel: the scan of %s does not stop (the volume does not answer); its tree is not saved\n",
                 session_.DriveRoot().c_str());
  else if (!session_.Close(&failure) && !failure.path.empty())
    saveProblems.push_back("探索結果 '" + failure.path + "' を保存できませんでした: " + failure.reason);
  for (const std::string& line : saveProblems) std::fprintf(stderr, "ambrel: %s\n", line.c_str());
  if ((!saveProblems.empty() || keptElsewhere) && showProblems && isVisible()) {
    std::string text;
    for (const std::string& line : saveProblems) text += line + "\n\n";
    if (keptElsewhere) text += "元の設定ファイルは '" + kept + "' として残しました。\n";
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ambrel"), FromBytes(text).trimmed(), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("SaveProblem"));
    box.exec();
  }
  // The menu items made at run time point back at this window.
  for (QAction* a : driveItems) delete a;
  driveItems.clear();
  for (QAction*& a : SortMenuItems) {
    delete a;
    a = nullptr;
  }
  delete SortChangeItem;
  SortChangeItem = nullptr;
  delete SortFreesItem;
  SortFreesItem = nullptr;
}

// ---- Opening a volume ---------------------------------------------------------------

void TForm1::ShowFreeSpace() {
  const std::string root = session_.DriveRoot();
  auto show = [this, root] {
    if (session_.DriveRoot() != root || !session_.RereadFreeSpace()) return;
    const DriveInfo& driveInfo = session_.driveInfo();
    SetStatusPanel(4, "Free " + FromBytes(ShortSizeText(driveInfo.freeClusters, driveInfo.clusterSize)), 8);
    SB1->repaint();
  };
  show();
  // Some file systems give freed blocks back when they next commit (btrfs: within half a
  // minute): the figure is read again by then.
  for (int ms : {2000, 32000}) QTimer::singleShot(ms, this, show);
}

void TForm1::OpenDrive(const std::string& root) {
  // The open volume stays open: its tree and the folder shown stay as they are. An
  // imported scan named like the volume's root is left for the volume.
  if (root.empty() || (root == session_.DriveRoot() && !session_.Imported())) return;
  if (RefusedWhileOperation()) return;
  // A volume that does not answer (a network mount whose server is gone) is not opened:
  // the open one stays as it is.
  if (!VolumeAnswers(session_.fs(), root)) {
    const std::string text = root + " が応答しません。開けませんでした。";
    std::fprintf(stderr, "ambrel: %s does not answer: not opened\n", root.c_str());
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ambrel"), FromBytes(text), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("NotAnswering"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    // Navigation goes on from the folder shown, on the open volume.
    session_.SetStartPath(ShownFolderPath());
    return;
  }
  Session::OpenRequest request;
  // The worker's queued calls keep running while the window waits for its end.
  // A worker stuck on a mount that does not answer keeps the tree: the volume stays open.
  request.stopScan = [this] { return StopAndWaitForScanner(MountAnswerLimit()); };
  request.figuresRead = [this](bool read) { ShowDriveFigures(read); };
  const Session::Opened opened = session_.OpenVolume(root, request);
  if (opened.scannerStuck) TellScannerStuck();
  if (!opened.switched) return;
  if (!opened.notice.empty()) ShowNotice(opened.notice);
  // The caption tells the date of the saved tree that the change column compares with.
  ShowBaselineDate();
  if (opened.scanStarted) ShowScanRunning();
  // The menu and the start button follow what was started or loaded.
  UpdateScanControls();
}

void TForm1::ShowDriveFigures(bool read) {
  // The open volume's figures go into the status bar. A volume that cannot be read
  // empties the four text panels, so that they never describe another volume.
  const DriveInfo& driveInfo = session_.driveInfo();
  if (read) {
    SetStatusPanel(1, FromBytes(driveInfo.label), 16);
    SetStatusPanel(2, FromBytes(driveInfo.fsName), 8);
    SetStatusPanel(3, "Total " + FromBytes(ShortSizeText(driveInfo.totalClusters, driveInfo.clusterSize)), 8);
    SetStatusPanel(4, "Free " + FromBytes(ShortSizeText(driveInfo.freeClusters, driveInfo.clusterSize)), 8);
  } else {
    for (int i = 1; i <= 4; ++i) SetStatusPanel(i, QString(), 8);
  }
  // Panel 0 holds the icon and the root path, which on this system may be long.
  SB1->setPanelWidth(
      0, std::max(50, 20 + QFontMetrics(SB1->font()).horizontalAdvance(FromBytes(session_.DriveRoot())) + 8));
  SB1->repaint();
}

void TForm1::ShowNotice(const std::string& text) {
  if (std::find(notices.begin(), notices.end(), text) != notices.end()) return;
  notices.push_back(text);
  std::fprintf(stderr, "ambrel: %s\n", text.c_str());
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ambrel"), FromBytes(text), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("FileNotice"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  // Shown once the window itself is up, without waiting for an answer.
  QTimer::singleShot(0, box, [box] { box->show(); });
}

void TForm1::SetStatusPanel(int index, const QString& text, int margin) {
  if (index < 1 || index > 4) return;  // panels 0 and 5 are drawn, never set
  SB1->setPanelWidth(index, QFontMetrics(SB1->font()).horizontalAdvance(text) + margin);
  SB1->setPanelText(index, text);
}

void TForm1::UpdateScanControls() {
  // A scan that was started counts until its end has been reported to the window, also
  // when the worker is already done with a small tree.
  const bool idle = session_.State() == ScanIdle && !scanActive_;
  const bool resumable = idle && session_.TreeIncomplete();
  for (QAction* a : {N1, P10, P11, P12}) a->setVisible(idle);
  P11->setEnabled(idle && resumable);
  BtStart->setText(!idle       ? QStringLiteral("中止")
                   : resumable ? QStringLiteral("探索再開")
                               : QStringLiteral("探索開始"));
  UpdateDiskCommands();
}

void TForm1::BuildDriveMenu() { BuildDriveMenu(DriveRootPaths(session_.fs())); }

void TForm1::BuildDriveMenu(const std::vector<std::string>& roots) {
  SetDriveMenu(roots, driveMenu);
  for (std::size_t i = 0; i < driveMenu.inUse; ++i) {
    if (i >= driveItems.size()) {
      auto* item = new QAction(RA4);
      item->setObjectName(QStringLiteral("RA4Item%1").arg(i));
      RA4->addAction(item);
      connect(item, &QAction::triggered, this, [this, item] { RA4Click(item); });
      driveItems.push_back(item);
    }
    const std::string& root = driveMenu.captions[i];
    driveItems[i]->setText(FromBytes(root).replace('&', QStringLiteral("&&")));
    driveItems[i]->setData(QByteArray(root.data(), static_cast<qsizetype>(root.size())));
  }
  while (driveItems.size() > driveMenu.inUse) {
    delete driveItems.back();
    driveItems.pop_back();
  }
}

// ---- The scanner --------------------------------------------------------------------

bool TForm1::RefusedWhileOperation() {
  if (folderOps == nullptr || !folderOps->Running()) return false;
  QMessageBox box(QMessageBox::Information, QStringLiteral("Ambrel"),
                  QStringLiteral("フォルダの操作を実行中です。終わってからもう一度実行してください。"), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("OperationRunning"));
  box.exec();
  return true;
}

void TForm1::StartScan(int32_t request, NodeRef folder) {
  if (RefusedWhileOperation()) return;
  if (session_.StartScan(request, false, folder)) ShowScanRunning();
}

void TForm1::ShowScanRunning() {
  scanActive_ = true;
  scanTimer_->start();
  UpdateScanControls();
}

bool TForm1::StopAndWaitForScanner(std::chrono::milliseconds limit) {
  session_.RequestStop();
  if (!session_.WaitForScanner(std::chrono::milliseconds(0))) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer waited;
    waited.start();
    bool ended = false;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, &waited, &ended, limit] {
      ended = session_.WaitForScanner(std::chrono::milliseconds(0));
      if (ended || std::chrono::milliseconds(waited.elapsed()) >= limit) loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!ended) return false;
  }
  // The worker's last calls were queued before it ended: run them now.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return true;
}

std::string TForm1::ShownFolderPath() const {
  const FolderTree& tree = session_.tree();
  if (!tree.HasTree()) return session_.DriveRoot();
  MutexLock lock(tree.Mutex());
  return tree.CurrentFolder() != kNullNode ? tree.PathOf(tree.CurrentFolder()) : session_.DriveRoot();
}

void TForm1::TellScannerStuck(const std::string& refused) {
  const std::string text = "スキャンが止まりません: " + session_.DriveRoot() +
                           " が応答しません。スキャンが終わるまで、" + refused + "はできません。";
  std::fprintf(stderr, "ambrel: the scan of %s does not stop: the volume does not answer\n",
               session_.DriveRoot().c_str());
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Ambrel"), FromBytes(text), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("ScannerStuck"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void TForm1::StartFolderReached(NodeRef folder, uint64_t generation) {
  QMetaObject::invokeMethod(
      this, [this, folder, generation] { session_.GoToScanStart(folder, generation); }, Qt::QueuedConnection);
}

void TForm1::RebuildRows() {
  QMetaObject::invokeMethod(
      this, [this] { session_.RebuildRows(); }, Qt::QueuedConnection);
}

void TForm1::ScanEnded() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (session_.State() == ScanIdle) scanActive_ = false;  // else a newer scan runs
        UpdateScanControls();
        BtStart->setEnabled(true);
        RepaintGrid();
        emit ViewChanged(false);
      },
      Qt::QueuedConnection);
}

void TForm1::ScanTimerProc() {
  QElapsedTimer busy;
  busy.start();
  if (session_.State() == ScanIdle) scanTimer_->stop();  // this tick still refreshes
  if (session_.settings().AutoSort) ReapplySort(session_.rows(), session_.RowsCtx());
  SG1->viewport()->repaint();
  emit ViewChanged(false);
  refreshBusyLastMs = static_cast<double>(busy.nsecsElapsed()) / 1e6;
  ++refreshCount;
}

// ---- Rows and painting --------------------------------------------------------------

void TForm1::SetPathText(std::string_view path) {
  session_.SetStartPath(path);
  // Rows are rebuilt while a person may be typing in the path box (a scan's tick, a file
  // listing arriving): the same folder again leaves what they typed; another folder shows.
  const bool typing = CB1->lineEdit() != nullptr && CB1->lineEdit()->hasFocus();
  const bool sameFolder = path == pathShown_;
  pathShown_.assign(path);
  if (!(typing && sameFolder)) SetPathBoxText(CB1, path);
  session_.backRing().Record(path);
}

void TForm1::SetGridGeometry(const GridGeometry& g) {
  SG1->setRowCount(g.gridRows);
  SG1->setFixedRows(g.fixedRows);
  SG1->setRow(g.currentRow);
  SG1->setTopRow(g.topRow);
  emit ViewChanged(true);
}

void TForm1::RepaintGrid() { SG1->viewport()->update(); }

void TForm1::DrawCell(QPainter& p, int col, int row, const QRect& rect, bool selected) {
  qt::QtCanvas canvas(p, gridFont, &images, qt::SystemColorsOf(SG1->palette()));
  const Rect r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  GridPaintContext ctx{session_.tree(),           session_.settings(),        session_.rows(),
                       session_.driveInfo().kind, session_.ColumnCtx().drive, PercentTextWidth};
  if (static_cast<std::size_t>(col) < columnTextWidths_.size()) ctx.columnTextWidths = columnTextWidths_.data();
  ctx.baseline = session_.BaselineOrNull();
  DrawGridCell(canvas, ctx, col, row, r, selected);
}

void TForm1::DrawPanel(QPainter& p, int panel, const QRect& rect) {
  qt::QtCanvas canvas(p, SB1->font(), &images, qt::SystemColorsOf(SB1->palette()));
  const Rect r{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
  const StatusPaintContext ctx{session_.driveInfo().kind, session_.ColumnCtx().drive, session_.DriveRoot(),
                               PercentTextWidth, statusNote_};
  DrawStatusPanel(canvas, ctx, panel, r);
}

void TForm1::UpdateStatusNote() {
  std::string note = StatusNoteText(session_.RowAt(SG1->row()), session_.SavedTreeShown());
  if (const std::string imported = ImportNote(); !imported.empty())
    note = note.empty() ? imported : note + "  " + imported;
  if (note == statusNote_) return;
  statusNote_ = std::move(note);
  // The panel may be too narrow for the whole note.
  SB1->setToolTip(FromBytes(statusNote_));
  SB1->update();
}

}  // namespace ambrel
