// The controls of the main window, named as the window's design names them (each is also
// its object name). TForm1 holds them privately; its ui() hands them to the parts that
// attach to them (folder operations, option dialogs) and to the tests.
//
//   name          kind          caption                      handler (TForm1 unless noted)
//   ------------  ------------  ---------------------------  -------------------------------------
//   SG1           folder grid   -                            SG1MouseDown, SG1MouseUp, SG1DblClick,
//                                                            SG1KeyDown, SG1Wheel; painted by DrawCell
//   BtStart       button        "検索開始" ("探索開始",       BtStartClick (start, resume or stop)
//                               "探索再開", "中止" by state)
//   CB1           path box      the path and its history     Enter presses Jump
//   Jump          button        "移動" (default button)      JumpClick
//   BtTop         button        "Top"                        BtTopClick
//   BtBack        button        "←Back"                      BtBackClick (Shift: forward)
//   BtOpt         button        "設定"                       BtOptClick (Form2)
//   BtEnd         button        "終了"                       BtEndClick; Esc presses it
//   SB1           status bar    volume, label, file system,  SB1DblClick (drive list Form3);
//                               total, free, share           painted by DrawPanel
//   PM1           popup menu    SG1's menu                   -
//   RA4           submenu       "ドライブ変更"               its items RA4Item<n>: RA4Click
//   N1            separator     -                            -
//   P10           menu item     "検索-開始"                  BtStartClick(P10): from nothing
//   P11           menu item     "検索-再開"                  BtStartClick(P11): resume
//   P12           menu item     "フォルダ再検索"             P12Click
//   N7            separator     -                            -
//   P14           submenu       "ソート-占有率"              its items SortMenuItem0-5: P14Click
//   P15           submenu       "ソート-サイズ"              its items SortMenuItem6-11: P14Click,
//                                                            and SortMenuItem12 "増減": P14Click(12)
//   N2            separator     -                            -
//   RA5           menu item     "パス名のコピー" Ctrl+C      FolderOps::RowAction
//   RA3           menu item     "空フォルダの削除"           FolderOps::DeleteEmptyFolders
//   RA1           menu item     "フォルダの削除" Del         FolderOps::DeleteFolders
//   RA8           menu item     "フォルダを移動" M           FolderOps::MoveFolders
//   N3            separator     -                            -
//   RA2           menu item     "フォルダを開く" Ctrl+O      FolderOps::RowAction
//   RA6           menu item     "プロパティ表示" I           FolderOps::RowAction
//   N11, N21, N31 menu items    "外部プログラム(1)" V,       FolderOps::RowAction
//                               "(2)" A, "(3)" F
//   N9            separator     -                            -
//   PImport       menu item     "スキャンファイルを開く..."  TForm1::PImportClick (app/ImportedScans.cpp)
//   PExport       menu item     "スキャンファイルに書き出す..." TForm1::PExportClick (app/ImportedScans.cpp)
//   N8            separator     -                            -
//   P16           menu item     "ツリーマップ" T (checked    TForm5::ToggleTreeMap (app/TreemapWindow.h)
//                               while the window is open)
//   P17           menu item     "大きいファイル" L            LargestFilesWindow::Toggle (app/LargestFilesWindow.h)
//   P18           menu item     "ファイルの種類" E            FileTypesWindow::Toggle (app/FileTypesWindow.h)
//   P01, P02, P03 hidden items  Home, End, Backspace         P01Click, P02Click, P03Click
//   SDel, CDel    hidden items  Shift+Del, Ctrl+Del          FolderOps::DeleteFolders
#pragma once

#include <array>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QPushButton;

namespace ambrel::qt {
class StringGrid;
class PanelBar;
}  // namespace ambrel::qt

namespace ambrel {

struct MainControls {
  qt::StringGrid* SG1 = nullptr;
  QPushButton* BtStart = nullptr;
  QComboBox* CB1 = nullptr;
  QPushButton* Jump = nullptr;
  QPushButton* BtTop = nullptr;
  QPushButton* BtBack = nullptr;
  QPushButton* BtOpt = nullptr;
  QPushButton* BtEnd = nullptr;
  qt::PanelBar* SB1 = nullptr;
  QMenu* PM1 = nullptr;
  QMenu* RA4 = nullptr;
  QMenu* P14 = nullptr;
  QMenu* P15 = nullptr;
  QAction *N1 = nullptr, *P10 = nullptr, *P11 = nullptr, *P12 = nullptr, *N7 = nullptr, *N2 = nullptr, *RA5 = nullptr,
          *RA3 = nullptr, *RA1 = nullptr, *RA8 = nullptr, *N3 = nullptr, *RA2 = nullptr, *RA6 = nullptr, *N11 = nullptr,
          *N21 = nullptr, *N31 = nullptr, *P01 = nullptr, *P02 = nullptr, *P03 = nullptr, *SDel = nullptr,
          *CDel = nullptr, *N8 = nullptr, *P16 = nullptr, *P17 = nullptr, *P18 = nullptr;
  // Scans made elsewhere: open one (a disk analysers' JSON export), and write the folder shown as one.
  QAction *PImport = nullptr, *PExport = nullptr;
  std::array<QAction*, 12> SortMenuItems{};  // under P14 (tags 0-5) and P15 (6-11)
  QAction* SortChangeItem = nullptr;         // under P15, tag 12: by the change (sort key 24)
  QAction* SortFreesItem = nullptr;          // under P15, tag 13: by what deleting frees (sort key 25)
  std::vector<QAction*> driveItems;          // under RA4, in volume order
};

}  // namespace ambrel
