// The manual page's KEYS section against the main window's key table: every key the
// window answers to (the popup menu's shortcuts, hidden items included, and Return and Esc)
// is described, and the section describes no key the window does not have.
#include <QAction>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <set>

#include "gui_support.h"

namespace ambrel::testing {
namespace {

// The tags (.TP, then ".B key") of the KEYS section up to its first subsection.
std::set<QString> KeysDescribed(const std::string& page) {
  std::ifstream in(page);
  std::set<QString> keys;
  std::string line, previous;
  bool inKeys = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH") || line.starts_with(".SS")) inKeys = line == ".SH KEYS";
    if (inKeys && previous == ".TP" && line.starts_with(".B ")) keys.insert(QString::fromStdString(line.substr(3)));
    previous = line;
  }
  return keys;
}

void AddShortcuts(const QMenu* menu, std::set<QString>& keys) {
  for (const QAction* a : menu->actions()) {
    if (a->menu() != nullptr) AddShortcuts(a->menu(), keys);
    for (const QKeySequence& k : a->shortcuts()) keys.insert(k.toString(QKeySequence::PortableText));
  }
}

using ManPageKeys = WindowTest;

TEST_F(ManPageKeys, DescribeEveryKeyOfTheMainWindowAndNoOther) {
  auto form = MakeForm();
  std::set<QString> keys = {QKeySequence(Qt::Key_Return).toString(), QKeySequence(Qt::Key_Escape).toString()};
  AddShortcuts(form->ui().PM1, keys);
  ASSERT_GE(keys.size(), 16u);
  const std::string page = std::string(AMBREL_TEST_SOURCE_DIR) + "/../man/ambrel.1";
  ASSERT_TRUE(std::filesystem::exists(page)) << page;
  const std::set<QString> described = KeysDescribed(page);
  EXPECT_EQ(QStringList(described.begin(), described.end()).join(' ').toStdString(),
            QStringList(keys.begin(), keys.end()).join(' ').toStdString());
}

}  // namespace
}  // namespace ambrel::testing
