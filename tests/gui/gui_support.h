// Helpers of the main window tests: temporary folder trees on /dev/shm (a volume of its
// own, so that a scan of the volume stays small), a temporary program directory, what
// the window's tree and rows hold, and input on the grid's cells.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>

#include "app/Mainform.h"
#include "app/qt/StringGrid.h"
#include "gui_input.h"
#include "tests/temp_dir.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel::testing {

inline void WriteFile(const std::string& path, std::size_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  std::string block(4096, 'x');
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, block.size());
    f.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The record of an absolute path in the form's tree (kNullNode when not in the tree).
inline NodeRef NodeAt(TForm1& form, const std::string& path) {
  const FolderTree& tree = form.session().tree();
  MutexLock lock(tree.Mutex());
  if (!tree.HasTree()) return kNullNode;
  NodeRef n = tree.Root();
  const std::string rootName = tree.node(n).name();
  if (path.compare(0, rootName.size(), rootName) != 0) return kNullNode;
  std::string rest = path.substr(rootName.size());
  while (!rest.empty() && n != kNullNode) {
    const std::size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (!part.empty()) n = tree.FindChild(n, part);
  }
  return n;
}

inline bool HasFlag(TForm1& form, NodeRef n, uint32_t flag) {
  const FolderTree& tree = form.session().tree();
  MutexLock lock(tree.Mutex());
  return n != kNullNode && tree.node(n).has(flag);
}

// The names of the grid's rows from grid row `from` on (the rows' own names).
// The text of column `column` (a ColumnId) in the row named name (the rows' own names; the
// folder shown is its own upper row), or "(no row)".
inline std::string CellOfRow(TForm1& form, const std::string& name, int column) {
  Session& s = form.session();
  MutexLock lock(s.tree().Mutex());
  const ColumnContext ctx = s.ColumnCtx();
  for (int32_t i = 0; i < s.rows().rowCount; ++i)
    if (name == RowName(s.rows().rows[i])) return CellText(s.rows().rows[i], s.rows().KindOf(i), column, ctx).text;
  return "(no row)";
}

inline std::vector<std::string> RowNames(TForm1& form, int from = 1) {
  std::vector<std::string> names;
  const RowList& rows = form.session().rows();
  MutexLock lock(form.session().tree().Mutex());
  for (int r = from; r <= rows.rowCount; ++r) names.emplace_back(RowName(rows.rows[r - 1]));
  return names;
}

// The grid row that shows the entry named name, or -1.
inline int GridRowOf(TForm1& form, const std::string& name) {
  const std::vector<std::string> names = RowNames(form);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i) + 1;
  return -1;
}

inline std::string CurrentPath(TForm1& form) {
  const FolderTree& tree = form.session().tree();
  MutexLock lock(tree.Mutex());
  return tree.HasTree() ? tree.PathOf(tree.CurrentFolder()) : std::string();
}

inline QPoint CellCenter(TForm1& form, int col, int row) { return form.ui().SG1->cellRect(col, row).center(); }

// Input on the grid's cells.
inline void Click(TForm1& form, int col, int row, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  Click(form.ui().SG1->viewport(), CellCenter(form, col, row), button, mods);
}

inline void DoubleClick(TForm1& form, int col, int row) {
  DoubleClick(form.ui().SG1->viewport(), CellCenter(form, col, row));
}

inline void Wheel(TForm1& form, int rotation) { Wheel(form.ui().SG1->viewport(), QPoint(10, 40), rotation); }

// The path box emptied and given the keyboard focus in the active window; its line edit.
inline QLineEdit* EmptyPathBox(TForm1& form) {
  form.activateWindow();
  QLineEdit* edit = form.ui().CB1->lineEdit();
  edit->clear();
  edit->setFocus();
  Settle();
  return edit;
}

// A temporary program directory and folder tree, removed afterwards.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(programDir.empty());
    ASSERT_FALSE(treeDir.empty());
  }

  // big/ (3 files of 40000 bytes, big/inner/ with 1000), small/ (1 file of 1000),
  // empty/, pics/ (a.jpg 30000, b.png 20000), many/ (3 subfolders with a file each),
  // 日本語フォルダ/ (5000), and readme.txt (100) at the top.
  void MakeFixture() {
    for (int i = 0; i < 3; ++i) WriteFile(treeDir + "/big/f" + std::to_string(i) + ".bin", 40000);
    WriteFile(treeDir + "/big/inner/i.bin", 1000);
    WriteFile(treeDir + "/small/s.txt", 1000);
    std::filesystem::create_directories(treeDir + "/empty");
    WriteFile(treeDir + "/pics/a.jpg", 30000);
    WriteFile(treeDir + "/pics/b.png", 20000);
    for (const char* d : {"d1", "d2", "d3"}) WriteFile(treeDir + "/many/" + d + "/x.doc", 2000);
    WriteFile(treeDir + "/日本語フォルダ/メモ.txt", 5000);
    WriteFile(treeDir + "/readme.txt", 100);
  }

  void WriteSettings(const std::string& text) { WriteText(programDir + "/Ambrel.ini", text); }

  std::unique_ptr<TForm1> MakeForm(const std::string& startPath = std::string()) {
    StartOptions o;
    o.startPath = startPath;
    o.programDir = programDir;
    auto form = std::make_unique<TForm1>(o);
    form->show();
    Settle();
    return form;
  }

  // Starts a scan at path with the start button and waits until path's subtree is read.
  void ScanTo(TForm1& form, const std::string& path) {
    form.ui().CB1->setEditText(QString::fromUtf8(path.c_str()));
    form.ui().BtStart->click();
    ASSERT_TRUE(WaitUntil([&] {
      const NodeRef n = NodeAt(form, path);
      return n != kNullNode && !HasFlag(form, n, kNodeIncomplete) && CurrentPath(form) == path;
    })) << "the scan did not finish "
        << path;
    Settle();
  }

  // Makes the folder at path unread again (and the tree unfinished), as a scan that never
  // got there leaves it; the controls follow.
  void MakeIncomplete(TForm1& form, const std::string& path) {
    const NodeRef n = NodeAt(form, path);
    ASSERT_NE(n, kNullNode) << path;
    {
      MutexLock lock(form.session().tree().Mutex());
      form.session().tree().ResetForRescan(n);
    }
    form.UpdateScanControls();
  }

  // Stops a running scan with the start button (waits inside) .
  void StopScan(TForm1& form) {
    if (form.session().State() != 0) form.ui().BtStart->click();
    Settle();
  }

  TempDir programTemp{"/tmp", "gui"};
  TempDir treeTemp{"/dev/shm", "gui"};
  const std::string programDir = programTemp.path;
  const std::string treeDir = treeTemp.path;
};

}  // namespace ambrel::testing
