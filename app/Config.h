// The options dialog "設定" (TForm2): four pages in which the user edits nearly every
// setting. Each opening copies the settings into the controls (FormShow); the apply step
// ("適用", and "OK" before closing) copies them back and updates the main window's grid
// at once; "Cancel" and the close box apply nothing. The one exception is a category
// colour picked in the category grid, which is stored into the settings at the moment it
// is picked.
//
// Created once at program start, after the settings were loaded, and kept until exit.
// Everything here runs on the interface thread.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "settings/Settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPainter;
class QRect;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace ambrel {

namespace qt {
class StringGrid;
}

struct Settings;

// What the options dialog needs from the main window. The main window implements it.
class ConfigHost {
 public:
  virtual ~ConfigHost() = default;
  // The number of columns the main grid shows now.
  virtual int MainGridColumnCount() const = 0;
  // The width in pixels of the main grid's display column p (0 <= p < count).
  virtual int MainGridColumnWidth(int p) const = 0;
  // Gives the main grid `count` columns, display column p `widths[p]` pixels wide.
  virtual void SetMainGridColumns(int count, const int* widths) = 0;
  // Repaints the main grid (header and cells) at once.
  virtual void RepaintMainGrid() = 0;
  // The apply step has published new extension lists (Settings::ExtensionLists): a
  // running scan uses them from the next folder it reads on.
  virtual void ExtensionListsApplied() = 0;
};

// A program path box (E43, E44, E45) that takes files dropped on it: the first dropped
// file's full path replaces its text; further files are ignored.
class ProgramPathBox : public QLineEdit {
  Q_OBJECT
 public:
  explicit ProgramPathBox(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // The dialog reads and writes `settings` and updates `host`'s grid; both outlive it.
  TForm2(Settings& settings, ConfigHost& host, QWidget* parent = nullptr);
  ~TForm2() override;

  // Settings into controls; runs at every opening (from showEvent) before the dialog
  // becomes visible.
  void FormShow();
  // The apply step: controls into settings, then the main grid updated and repainted.
  void BtSetClick();
  // Apply, then close with the accepted result.
  void BtOKClick();
  // The graph mode lists' selection changed: set the numerator and denominator labels.
  void CB1Change();
  void CB2Change();
  // The column chooser's "↑" and "↓".
  void BUpClick();
  void BDnClick();
  // Double click on E01, E02 or E03 (`box`): pick that row colour.
  void E01DblClick(QLineEdit* box);
  // The category grid: a double click on the swatch column picks the category's colour
  // (stored at once); elsewhere it copies the selected row into E30, E32 and E31.
  void SG1DblClick();
  // "登録": E30, E32, E31 into the selected row of the category grid.
  void B30Click();
  // "参照" with tag 0, 1 or 2: choose a program file for E43, E44 or E45.
  void B43Click(int tag);

  // The working order of the column chooser (kColumnOrderSize entries, as ColumnOrder).
  const std::array<int32_t, kColumnOrderSize>& WorkingOrder() const { return order_; }
  // The 16 custom colours of the colour picker (0x00BBGGRR).
  const std::array<uint32_t, 16>& CustomColors() const { return customColors_; }
  // The cell (column, row) of the category grid under the pointer at the last mouse
  // button release there; -1 for a coordinate outside the cells.
  int LastSG1Col() const { return sg1Col_; }
  int LastSG1Row() const { return sg1Row_; }
  // The text of the category grid's cell (col 1 name, 2 extension list, 3 ratio; rows 1
  // to 6 the categories) and of the column chooser's row r.
  const QString& SG1Cell(int col, int row) const { return sg1Cells_[row][col]; }
  QString ChooserText(int r) const;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildBasicPage();
  void BuildDisplayPage();
  void BuildCategoryPage();
  void BuildProgramPage();
  void DrawChooserCell(QPainter& p, int row, const QRect& r);
  void DrawCategoryCell(QPainter& p, int col, int row, const QRect& r);
  void SetBoxColor(QLineEdit* box, uint32_t color);
  // The colour picker (Qt's colour dialog with the dialog's 16 custom colours): the
  // chosen colour, or nothing when cancelled.
  std::optional<uint32_t> PickColor(uint32_t initial);
  void SetModeLabels(const QComboBox* list, QLabel* numerator, QLabel* denominator);

  Settings& settings_;
  ConfigHost& host_;
  std::array<int32_t, kColumnOrderSize> order_{};
  std::array<uint32_t, 16> customColors_{};
  std::array<uint32_t, 3> rowColors_{};  // the colours E01, E02, E03 show
  int sg1Col_ = -1;
  int sg1Row_ = -1;
  QString sg1Cells_[7][4];  // the category grid's texts by row and column

 public:
  // The controls, named as their object names. Public so the window tests can act on
  // them as a user would.
  QTabWidget* PC1 = nullptr;
  QWidget *TS1 = nullptr, *TS2 = nullptr, *TS3 = nullptr, *TS4 = nullptr;
  // 基本設定
  QLabel* L01 = nullptr;
  qt::StringGrid* SG2 = nullptr;
  QPushButton *BUp = nullptr, *BDn = nullptr;
  QGroupBox* GB1 = nullptr;
  QLineEdit *E01 = nullptr, *E02 = nullptr, *E03 = nullptr;
  QCheckBox *C01 = nullptr, *C02 = nullptr, *C03 = nullptr, *C04 = nullptr, *C05 = nullptr, *C06 = nullptr,
            *C07 = nullptr, *C08 = nullptr, *C09 = nullptr, *C10 = nullptr, *C11 = nullptr;
  QLineEdit* E06 = nullptr;
  QLabel* L04 = nullptr;
  // 表示設定
  QGroupBox *GB2 = nullptr, *GB3 = nullptr, *GB4 = nullptr, *GB5 = nullptr;
  QComboBox *CB1 = nullptr, *CB2 = nullptr, *CB3 = nullptr, *CB4 = nullptr;
  QLabel *L20 = nullptr, *L21 = nullptr, *L22 = nullptr, *L23 = nullptr, *L24 = nullptr, *Label7 = nullptr,
         *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr;
  QRadioButton *RB1 = nullptr, *RB2 = nullptr, *RB3 = nullptr, *R11 = nullptr, *R12 = nullptr, *R13 = nullptr,
               *R21 = nullptr, *R22 = nullptr, *R23 = nullptr, *R24 = nullptr;
  QCheckBox* C20 = nullptr;
  // 分類設定
  QLabel *L30 = nullptr, *L31 = nullptr, *L32 = nullptr, *L35 = nullptr;
  QLineEdit *E30 = nullptr, *E31 = nullptr, *E32 = nullptr, *E33 = nullptr;
  QPushButton* B30 = nullptr;
  qt::StringGrid* SG1 = nullptr;
  // 外部ﾌﾟﾛｸﾞﾗﾑ
  QLabel *Label12 = nullptr, *Label13 = nullptr, *Label4 = nullptr;
  ProgramPathBox *E43 = nullptr, *E44 = nullptr, *E45 = nullptr;
  QPushButton *B43 = nullptr, *B44 = nullptr, *B45 = nullptr;
  QGroupBox* GB6 = nullptr;
  QRadioButton *R31 = nullptr, *R32 = nullptr, *R33 = nullptr, *R34 = nullptr, *R35 = nullptr;
  QCheckBox *C41 = nullptr, *C42 = nullptr, *C43 = nullptr;
  // Below the pages
  QPushButton *BtOK = nullptr, *Cancel = nullptr, *BtSet = nullptr;
};

}  // namespace ambrel
