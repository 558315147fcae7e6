// The drive list window on real widgets over an in-memory file system: one row per
// volume, the empty values of a volume that is not ready, the double click, the height
// that fits the rows, the saved layout, and a screenshot.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

#include "../fake_file_system.h"
#include "app/DList.h"
#include "app/qt/ImageList.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/StringGrid.h"
#include "gui_input.h"
#include "screenshot.h"
#include "settings/Settings.h"
#include "view/Drives.h"

namespace ambrel {
namespace {

using testing::DoubleClick;

// The main window's side: its drive menu built from the file system, the drive it has
// open, and what ChooseDrive was asked.
class MainSide : public DriveListHost {
 public:
  MainSide() { images.Load(QStringLiteral(":/icons.png"), 16, QColor(255, 0, 255)); }
  std::vector<std::string> DriveItems() const override {
    return std::vector<std::string>(items.captions.begin(), items.captions.begin() + items.inUse);
  }
  void SetDriveItems(const std::vector<std::string>& roots) override { SetDriveMenu(roots, items); }
  void ChooseDrive(const std::string& root) override {
    chosen.push_back(root);
    if (root != openDrive) {
      ++opened;
      openDrive = root;
    }
  }
  int MainGridRowHeight() const override { return 16; }
  int PercentTextWidth() const override {
    return QFontMetrics(qt::JapaneseFont()).horizontalAdvance(QStringLiteral("100.00%"));
  }
  const qt::ImageList* Icons() const override { return &images; }

  DriveMenuItems items;
  std::string openDrive = "/";
  std::vector<std::string> chosen;
  int opened = 0;
  qt::ImageList images;
};

// Mount table line for a whole file system (device major:id) at a mount point.
std::string Mount(int id, int major, const std::string& point, const std::string& type, const std::string& source) {
  return std::to_string(id) + " 1 " + std::to_string(major) + ":" + std::to_string(id) + " / " + point + " rw - " +
         type + " " + source + " rw\n";
}

class DriveList : public ::testing::Test {
 protected:
  DriveList() {
    fs.mountInfo = Mount(20, 8, "/", "ext4", "/dev/sda1") + Mount(21, 0, "/proc", "proc", "proc") +
                   Mount(22, 8, "/home", "xfs", "/dev/sda2") + Mount(23, 0, "/dev/shm", "tmpfs", "tmpfs") +
                   Mount(24, 11, "/media/cdrom", "iso9660", "/dev/sr0");
    fs.figures["/"] = VolumeFigures{4096, 12345679, 5000000, 0xAB};
    fs.figures["/home/"] = VolumeFigures{4096, 50000000, 40000000, 0xCD};
    fs.figures["/dev/shm/"] = VolumeFigures{4096, 1000, 1000, 0xEF};
    fs.figures["/media/cdrom/"] = VolumeFigures{2048, 300000, 0, 0x12};
    fs.devices[8] = VolumeDevice{"システム", "0b5e7a1c-1234-4bcd-9def-00112233aabb", false, false, false};
    fs.devices[11] = VolumeDevice{"DVD", "", true, false, true};
    for (const char* p : {"/home", "/dev/shm", "/media/cdrom"}) fs.Dir(p + 1);
  }
  // Rows below the header.
  int Rows() const { return list.SG1->rowCount() - 1; }
  std::vector<std::string> Roots() const {
    std::vector<std::string> r;
    for (const DriveInfo& d : list.Drives()) r.push_back(d.rootPath);
    return r;
  }

  FakeFileSystem fs{"/"};
  Settings settings;
  MainSide host;
  TForm3 list{settings, fs, host};
};

TEST_F(DriveList, OneRowPerVolumeAndTheHeightFitsThem) {
  EXPECT_EQ(list.windowTitle(), QString::fromUtf8("ドライブリスト"));
  EXPECT_FALSE(list.isVisible());
  testing::ShowDriveListRead(list);
  EXPECT_TRUE(list.isVisible());
  // ShowCD is off: the optical disc stays out of the list.
  EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "/dev/shm/", "/home/"}));
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(list.SG1->defaultRowHeight(), 18);
  // Four rows of 18 pixels and their grid lines fill the grid's client area exactly.
  EXPECT_EQ(list.SG1->viewport()->height(), 4 * 19);

  // A volume gone: one row fewer, and the window shrinks with it.
  fs.mountInfo = Mount(20, 8, "/", "ext4", "/dev/sda1") + Mount(22, 8, "/home", "xfs", "/dev/sda2");
  testing::ShowDriveListRead(list);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(list.SG1->viewport()->height(), 3 * 19);
  list.hide();
  testing::ShowDriveListRead(list);
  EXPECT_EQ(list.SG1->viewport()->height(), 3 * 19);
}

TEST_F(DriveList, ShowCdListsOpticalDiscs) {
  settings.ShowCD = 1;
  testing::ShowDriveListRead(list);
  EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "/dev/shm/", "/home/", "/media/cdrom/"}));
  EXPECT_EQ(list.Drives()[3].kind, DriveOpticalOrNetwork);
  EXPECT_EQ(list.SG1->viewport()->height(), 5 * 19);
}

TEST_F(DriveList, VolumeThatIsNotReadyShowsEmptyValuesAndIgnoresTheDoubleClick) {
  // /home stops answering between the menu's refresh and the reading.
  list.afterRoots = [this] { fs.figures.erase("/home/"); };
  testing::ShowDriveListRead(list);
  ASSERT_EQ(Rows(), 3);
  const DriveInfo& d = list.Drives()[2];
  EXPECT_EQ(d.rootPath, "/home/");
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(d.totalClusters, 0u);
  EXPECT_EQ(d.label, "");
  EXPECT_EQ(d.fsName, "");
  EXPECT_EQ(list.CellText(2, 3), "0.00 kB");
  EXPECT_EQ(list.CellText(3, 3), "0.00 kB");
  EXPECT_EQ(list.CellText(4, 3), "0.00%");
  EXPECT_EQ(list.CellText(5, 3), "");
  EXPECT_EQ(list.CellText(6, 3), "0");
  EXPECT_EQ(list.CellText(7, 3), "00000000");

  list.SG1->setRow(3);
  DoubleClick(list.SG1->viewport(), list.SG1->cellRect(1, 3).center());
  EXPECT_TRUE(host.chosen.empty());
  EXPECT_TRUE(list.isVisible());
}

TEST_F(DriveList, CellsShowTheVolumeFigures) {
  testing::ShowDriveListRead(list);
  EXPECT_EQ(list.CellText(0, 1), "/");
  EXPECT_EQ(list.CellText(1, 1), "システム");
  EXPECT_EQ(list.CellText(2, 1), "47.09 GB");  // 12,345,679 blocks of 4096 bytes
  EXPECT_EQ(list.CellText(3, 1), "19.07 GB");
  EXPECT_EQ(list.CellText(4, 1), "59.50%");
  EXPECT_EQ(list.CellText(5, 1), "ext4");
  EXPECT_EQ(list.CellText(6, 1), "4096");
  EXPECT_EQ(list.CellText(7, 1), "2233AABB");
  const char* headers[8] = {"ドライブ", "ボリュームラベル", "全容量",  "空き容量", "使用量",
                            "形式",     "ｸﾗｽﾀｻｲｽﾞ",         "シリアル"};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(list.CellText(c, 0), headers[c]);
}

TEST_F(DriveList, DoubleClickOpensTheVolumeOrOnlyHidesForTheOpenOne) {
  testing::ShowDriveListRead(list);
  // The open volume: ChooseDrive opens nothing, the list hides.
  DoubleClick(list.SG1->viewport(), list.SG1->cellRect(2, 1).center());
  EXPECT_EQ(host.chosen, (std::vector<std::string>{"/"}));
  EXPECT_EQ(host.opened, 0);
  EXPECT_FALSE(list.isVisible());

  testing::ShowDriveListRead(list);
  DoubleClick(list.SG1->viewport(), list.SG1->cellRect(0, 3).center());
  EXPECT_EQ(host.chosen.back(), "/home/");
  EXPECT_EQ(host.opened, 1);
  EXPECT_FALSE(list.isVisible());

  // A double click on the header acts on the current row.
  testing::ShowDriveListRead(list);
  list.SG1->setRow(2);
  DoubleClick(list.SG1->viewport(), list.SG1->cellRect(1, 0).center());
  EXPECT_EQ(host.chosen.back(), "/dev/shm/");
}

TEST_F(DriveList, LayoutIsSavedAndRestored) {
  testing::ShowDriveListRead(list);
  list.SG1->setColWidth(1, 120);
  list.move(40, 50);
  list.resize(300, list.height());
  list.SaveDriveListLayout();
  EXPECT_EQ(settings.DriveListWidths[1], 120);
  EXPECT_EQ(settings.DriveListWidths[0], 64);
  EXPECT_EQ(settings.DListW, 300);

  settings.DriveListWidths[0] = 0;  // 0 keeps the designed width
  TForm3 again(settings, fs, host);
  EXPECT_EQ(again.SG1->colWidth(1), 120);
  EXPECT_EQ(again.SG1->colWidth(0), 64);
  EXPECT_EQ(again.width(), 300);
  EXPECT_EQ(again.pos(), QPoint(settings.DListX, settings.DListY));

  // Fresh: the designed width, or wider where the designed columns need it.
  Settings fresh;
  TForm3 designed(fresh, fs, host);
  EXPECT_EQ(designed.width(),
            std::max(TForm3::kDesignedWidth, designed.SG1->columnsWidth() + 2 * designed.SG1->frameWidth()));
  EXPECT_FALSE(designed.testAttribute(Qt::WA_Moved));  // placed by the window system
}

TEST_F(DriveList, EachFileSystemOnceWithoutKernelMountsAndLongPathsElided) {
  const std::string longPoint = "/media/user/とても長い名前のボリューム/写真とビデオのバックアップ";
  const auto line = [](int id, const std::string& dev, const std::string& root, const std::string& point,
                       const std::string& type) {
    return std::to_string(id) + " 1 " + dev + " " + root + " " + point + " rw - " + type + " src rw\n";
  };
  fs.mountInfo = line(20, "8:1", "/", "/", "ext4") + line(30, "8:1", "/", "/mnt/again", "ext4") +
                 line(31, "8:1", "/srv", "/mnt/srv", "ext4") + line(40, "0:30", "/", "/sys/fs/cgroup", "tmpfs") +
                 line(41, "0:31", "/", "/proc/fs/nfsd", "tmpfs") + line(50, "8:2", "/", longPoint, "ext4");
  for (const std::string& p : {std::string("/mnt/again"), std::string("/mnt/srv"), std::string("/sys/fs/cgroup"),
                               std::string("/proc/fs/nfsd"), longPoint}) {
    fs.Dir(p.substr(1));
    fs.figures[p + "/"] = VolumeFigures{4096, 1000, 500, 0x1};
  }
  testing::ShowDriveListRead(list);
  EXPECT_EQ(Roots(), (std::vector<std::string>{"/", longPoint + "/", "/mnt/srv/"}));
  // The long mount point loses its middle in its cell; the tooltip shows it whole.
  const QString whole = QString::fromStdString(longPoint + "/");
  const QString shown = list.ShownText(0, 2);
  EXPECT_NE(shown, whole);
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("/")) << shown.toStdString();
  EXPECT_LE(QFontMetrics(list.SG1->font()).horizontalAdvance(shown), list.SG1->colWidth(0) - 6 - 24);
  EXPECT_EQ(list.ToolTipAt(list.SG1->cellRect(0, 2).center()), whole);
  EXPECT_EQ(list.ToolTipAt(list.SG1->cellRect(1, 2).center()), QString());
  // Without a saved width every designed column shows whole, シリアル included.
  EXPECT_EQ(list.SG1->colWidth(7), TForm3::kDesignedColumnWidth);
  EXPECT_GE(list.SG1->viewport()->width(), list.SG1->columnsWidth());
  list.SG1->setRow(2);
  EXPECT_FALSE(testing::Screenshot(&list, "drive-list-designed-widths").isEmpty());
}

TEST_F(DriveList, ReopenedAtItsSavedPlaceItStaysOnTheScreen) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  settings.DListX = room.right() - 40;
  settings.DListY = room.bottom() - 10;
  TForm3 placed(settings, fs, host);
  testing::ShowDriveListRead(placed);
  QApplication::processEvents();
  EXPECT_TRUE(room.contains(placed.frameGeometry())) << placed.frameGeometry().y() << " " << room.bottom();
}

TEST_F(DriveList, Screenshot) {
  // Widths a user would drag so that the long root paths and sizes show whole.
  const int widths[8] = {124, 96, 72, 72, 100, 60, 64, 70};
  for (int c = 0; c < 8; ++c) settings.DriveListWidths[c] = widths[c];
  settings.DListW = 674;
  settings.ShowCD = 1;
  TForm3 list(settings, fs, host);
  testing::ShowDriveListRead(list);
  list.SG1->setRow(2);
  const QString path = testing::Screenshot(&list, "drive-list");
  QImage image(path);
  ASSERT_FALSE(image.isNull());
}

}  // namespace
}  // namespace ambrel
