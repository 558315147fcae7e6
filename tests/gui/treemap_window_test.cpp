// The treemap window on the real main window over real folder trees: opened and closed by
// the menu item and the key T, following the folder shown, click, double click, Backspace,
// the popup menu acting on a tile's folder (copy the path, delete answered No and Yes), its
// state kept in the settings, and screenshots of a real scan.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/TreemapWindow.h"
#include "gui_support.h"
#include "screenshot.h"

namespace ambrel::testing {
namespace {

class TreeMapTest : public WindowTest {
 protected:
  static TForm5* MapOf(TForm1& form) { return qobject_cast<TForm5*>(form.Form5); }

  // The tile of the folder (or file tile of the name) at path; -1 when the map has none.
  static int TileOf(TForm1& form, const std::string& path) {
    TForm5* map = MapOf(form);
    map->EnsureLayout();
    for (std::size_t i = 0; i < map->Map().Tiles().size(); ++i)
      if (map->PathOfTile(static_cast<int>(i)) == path) return static_cast<int>(i);
    return -1;
  }
  static QPoint CentreOf(TForm1& form, int tile) {
    const Rect& r = MapOf(form)->Map().Tiles()[static_cast<std::size_t>(tile)].rect;
    // Below a folder's name strip, clear of its subfolders' frames.
    return QPoint(r.left + 3, r.bottom - 3);
  }
  static std::string ShownInMap(TForm1& form) {
    TForm5* map = MapOf(form);
    map->EnsureLayout();
    return map->Map().Tiles().empty() ? std::string() : map->PathOfTile(0);
  }
  static std::string SelectedRowName(TForm1& form) {
    const std::vector<std::string> names = RowNames(form);
    const int r = form.ui().SG1->row();
    return r >= 1 && static_cast<std::size_t>(r) <= names.size() ? names[static_cast<std::size_t>(r - 1)]
                                                                 : std::string();
  }
  // Runs choose on the popup menu as soon as it shows; the menu then acts as if an item
  // had been picked.
  static void WhenMenuShows(const std::function<void(QMenu*)>& choose) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, choose] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      timer->stop();
      timer->deleteLater();
      choose(menu);
    });
    timer->start();
  }
  static void Pick(QMenu* menu, QAction* item) {
    menu->setActiveAction(item);
    Key(menu, Qt::Key_Return);
  }
  std::unique_ptr<TForm1> ScannedForm() {
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    StopScan(*form);
    return form;
  }
  std::string ReadSettingsFile() {
    std::ifstream in(programDir + "/Ambrel.ini", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(TreeMapTest, OpensFromTheMenuAndTheKeyAndFollowsTheShownFolder) {
  MakeFixture();
  auto form = ScannedForm();
  TForm5* map = MapOf(*form);
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(map->isVisible());
  EXPECT_EQ(map->windowTitle(), QStringLiteral("ツリーマップ"));
  // The item comes first after the last separator of the popup menu.
  const QList<QAction*> items = form->ui().PM1->actions();
  const qsizetype at = items.indexOf(form->ui().P16);
  ASSERT_GT(at, 0);
  EXPECT_EQ(items[at - 1], form->ui().N8);
  EXPECT_EQ(form->ui().P16->text(), QStringLiteral("ツリーマップ"));

  form->ui().P16->trigger();
  Settle();
  EXPECT_TRUE(map->isVisible());
  EXPECT_TRUE(form->ui().P16->isChecked());
  form->ui().SG1->setFocus();
  Key(form->ui().SG1, Qt::Key_T);
  Settle();
  EXPECT_FALSE(map->isVisible());
  EXPECT_FALSE(form->ui().P16->isChecked());
  Key(form->ui().SG1, Qt::Key_T);
  Settle();
  ASSERT_TRUE(map->isVisible());

  // The folder shown, its subfolders and its files as tiles; empty folders have none.
  EXPECT_EQ(ShownInMap(*form), treeDir);
  EXPECT_GT(TileOf(*form, treeDir + "/big"), 0);
  EXPECT_GT(TileOf(*form, treeDir + "/big/inner"), 0);
  EXPECT_GT(TileOf(*form, treeDir + "/readme.txt"), 0);
  EXPECT_EQ(TileOf(*form, treeDir + "/empty"), -1);
  // The main window goes elsewhere: the map follows.
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/pics"));
  form->ui().Jump->click();
  Settle();
  EXPECT_EQ(ShownInMap(*form), treeDir + "/pics");
  EXPECT_GT(TileOf(*form, treeDir + "/pics/a.jpg"), 0);
  // Hovering names the tile with its size and share in the status line.
  const int a = TileOf(*form, treeDir + "/pics/a.jpg");
  SendMouse(map, QEvent::MouseMove, CentreOf(*form, a), Qt::NoButton);
  EXPECT_TRUE(map->StatusText().startsWith(QString::fromStdString(treeDir + "/pics/a.jpg")))
      << map->StatusText().toStdString();
  EXPECT_TRUE(map->StatusText().contains(QStringLiteral("%)")));
}

TEST_F(TreeMapTest, ClickSelectsTheRowDoubleClickShowsTheFolderBackspaceGoesUp) {
  MakeFixture();
  auto form = ScannedForm();
  TForm5* map = MapOf(*form);
  form->ui().P16->trigger();
  Settle();
  form->ui().SG1->setRow(1);
  // A subfolder of the folder shown: its row is selected, the folder stays.
  const int pics = TileOf(*form, treeDir + "/pics");
  ASSERT_GT(pics, 0);
  Click(map, CentreOf(*form, pics));
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir);
  EXPECT_EQ(SelectedRowName(*form), "pics");
  // A folder deeper down: the main window shows its parent with its row selected, and
  // the map follows.
  const int d2 = TileOf(*form, treeDir + "/many/d2");
  ASSERT_GT(d2, 0);
  Click(map, CentreOf(*form, d2));
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/many");
  EXPECT_EQ(SelectedRowName(*form), "d2");
  EXPECT_EQ(ShownInMap(*form), treeDir + "/many");
  // A double click shows the folder clicked, wherever the first click took the map.
  ASSERT_TRUE(form->ui().BtBack->isEnabled());
  Key(map, Qt::Key_Backspace);
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir);
  const int d3 = TileOf(*form, treeDir + "/many/d3");
  ASSERT_GT(d3, 0);
  DoubleClick(map, CentreOf(*form, d3));
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/many/d3");
  EXPECT_EQ(ShownInMap(*form), treeDir + "/many/d3");
  Key(map, Qt::Key_Backspace);
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/many");
}

TEST_F(TreeMapTest, PopupMenuActsOnTheTilesFolder) {
  MakeFixture();
  auto form = ScannedForm();
  TForm5* map = MapOf(*form);
  form->ui().P16->trigger();
  Settle();
  form->session().settings().UseTrashBox = 0;
  form->session().settings().SilentDel = 0;
  // The grid's own selection is another folder all along.
  const std::vector<std::string> names = RowNames(*form);
  const int bigRow = static_cast<int>(std::find(names.begin(), names.end(), "big") - names.begin()) + 1;
  form->ui().SG1->setRow(bigRow);

  // パス名のコピー on a tile deeper down: its path, not the grid row's.
  QGuiApplication::clipboard()->clear();
  int inner = TileOf(*form, treeDir + "/big/inner");
  ASSERT_GT(inner, 0);
  bool menuSeen = false;
  bool rescanOffered = true;
  WhenMenuShows([&](QMenu* m) {
    menuSeen = m == form->ui().PM1;
    rescanOffered = form->ui().P12->isEnabled();  // it would act on the grid's row
    Pick(m, form->ui().RA5);
  });
  Click(map, CentreOf(*form, inner), Qt::RightButton);
  Settle();
  EXPECT_TRUE(menuSeen);
  EXPECT_FALSE(rescanOffered);
  EXPECT_TRUE(form->ui().P12->isEnabled());
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), treeDir + "/big/inner");
  EXPECT_EQ(CurrentPath(*form), treeDir);  // a right click navigates nowhere

  // フォルダの削除 answered No, then Yes: the question names the tile's folder alone.
  // A file tile is acted on alike, and leaves the map with its file.
  const std::pair<const char*, const char*> cases[] = {{"small", "no"}, {"small", "yes"}, {"readme.txt", "yes"}};
  for (const auto& [name, answer] : cases) {
    const char* answerWith = answer;
    SCOPED_TRACE(std::string(name) + " " + answerWith);
    const int tile = TileOf(*form, treeDir + "/" + name);
    ASSERT_GT(tile, 0);
    QString question;
    WhenMenuShows([&](QMenu* m) {
      auto* answerer = new QTimer;
      answerer->setInterval(10);
      QObject::connect(answerer, &QTimer::timeout, [answerer, answerWith, &question] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        answerer->stop();
        answerer->deleteLater();
        question = box->text();
        box->findChild<QAbstractButton*>(answerWith)->click();
      });
      answerer->start();
      Pick(m, form->ui().RA1);
    });
    Click(map, CentreOf(*form, tile), Qt::RightButton);
    Settle();
    EXPECT_TRUE(question.contains(QString::fromStdString(treeDir + "/" + name))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("/big"))) << question.toStdString();
    const bool deleted = std::string(answerWith) == "yes";
    EXPECT_EQ(std::filesystem::exists(treeDir + "/" + name), !deleted);
    EXPECT_EQ(TileOf(*form, treeDir + "/" + name) > 0, !deleted);
    EXPECT_TRUE(std::filesystem::exists(treeDir + "/big/inner/i.bin"));
  }
}

TEST_F(TreeMapTest, StateIsKeptInTheSettingsAndOldFilesGiveTheDefaults) {
  MakeFixture();
  {
    auto form = MakeForm(treeDir);
    TForm5* map = MapOf(*form);
    form->ui().P16->trigger();
    map->setGeometry(40, 50, 500, 380);
    map->setColorMode(TreemapColorMode::Shares);
    Settle();
    form->close();
  }
  const std::string saved = ReadSettingsFile();
  EXPECT_NE(saved.find("[TreeMap]\r\nTreeMapX=40\r\nTreeMapY=50\r\nTreeMapW=500\r\nTreeMapH=380\r\nTreeMapOpen=1\r\n"
                       "TreeMapColor=1\r\n"),
            std::string::npos)
      << saved;
  {
    auto form = MakeForm(treeDir);
    TForm5* map = MapOf(*form);
    EXPECT_TRUE(map->isVisible());
    EXPECT_TRUE(form->ui().P16->isChecked());
    EXPECT_EQ(map->geometry(), QRect(40, 50, 500, 380));
    EXPECT_EQ(map->colorMode(), TreemapColorMode::Shares);
    map->close();
    form->close();
  }
  EXPECT_NE(ReadSettingsFile().find("TreeMapOpen=0\r\n"), std::string::npos);
  // A file from before the section existed: the window keeps its designed state.
  const std::string old = saved.substr(0, saved.find("\r\n[TreeMap]"));
  ASSERT_EQ(old.find("TreeMap"), std::string::npos);
  WriteSettings(old);
  {
    auto form = MakeForm(treeDir);
    TForm5* map = MapOf(*form);
    EXPECT_FALSE(map->isVisible());
    EXPECT_EQ(map->size(), QSize(TForm5::kDesignedWidth, TForm5::kDesignedHeight));
    EXPECT_EQ(map->colorMode(), TreemapColorMode::Largest);
  }
  // Bounds from a screen that is gone: the window opens wholly on this one.
  WriteSettings(old +
                "\r\n[TreeMap]\r\nTreeMapX=-5000\r\nTreeMapY=9000\r\nTreeMapW=400\r\nTreeMapH=300\r\n"
                "TreeMapOpen=1\r\n");
  auto form = MakeForm(treeDir);
  TForm5* map = MapOf(*form);
  ASSERT_TRUE(map->isVisible());
  EXPECT_EQ(map->size(), QSize(400, 300));
  EXPECT_TRUE(map->screen()->availableGeometry().contains(map->frameGeometry())) << map->x() << "," << map->y();
}

// Screenshots of the map during and after a scan of a real tree, for a person to look at
// (AMBREL_TREEMAP_SHOTS names the tree; the pictures go to AMBREL_SCREENSHOT_DIR).
TEST_F(TreeMapTest, ScreenshotsOfARealScan) {
  const char* tree = std::getenv("AMBREL_TREEMAP_SHOTS");
  if (tree == nullptr) GTEST_SKIP() << "set AMBREL_TREEMAP_SHOTS to a folder to scan";
  const std::string path = tree;
  auto form = MakeForm();
  TForm5* map = MapOf(*form);
  form->ui().P16->trigger();
  map->resize(1000, 720);
  form->ui().CB1->setEditText(QString::fromStdString(path));
  form->ui().BtStart->click();
  // During: a few refreshes into the scan.
  ASSERT_TRUE(WaitUntil([&] { return form->refreshCount >= 3 && CurrentPath(*form) == path; }));
  Screenshot(map, QStringLiteral("treemap-during"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const NodeRef n = NodeAt(*form, path);
        return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete);
      },
      600000));
  StopScan(*form);
  Settle();
  Screenshot(map, QStringLiteral("treemap-after"));
  map->setColorMode(TreemapColorMode::Shares);
  Screenshot(map, QStringLiteral("treemap-after-shares"));
  Screenshot(form.get(), QStringLiteral("treemap-main"));
}

}  // namespace
}  // namespace ambrel::testing
