// The path box's completion popup: Enter takes the path and closes it, Esc closes it
// without ending the program, and a click on the grid hands the grid the keys.
#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>

#include "app/TreemapWindow.h"
#include "gui_support.h"

namespace ambrel::testing {
namespace {

// A mouse click where the window system sends it: an open popup takes it (outside the
// popup, the click only closes it).
void ClickOn(QWidget* w, QPoint pos) {
  if (QWidget* popup = QApplication::activePopupWidget())
    Click(popup, popup->mapFromGlobal(w->mapToGlobal(pos)));
  else
    Click(w, pos);
  Settle();
}

class PathBoxPopup : public WindowTest {
 protected:
  // A window on the fixture with treeDir/big and treeDir/big/inner in the history, the
  // path box focused and holding treeDir + "/b", its popup open.
  std::unique_ptr<TForm1> OpenPopup() {
    MakeFixture();
    auto form = MakeForm();
    ScanTo(*form, treeDir + "/big/inner");
    StopScan(*form);
    ScanTo(*form, treeDir);
    StopScan(*form);
    EmptyPathBox(*form);
    Type(QString::fromStdString(treeDir + "/b"));
    return form;
  }
  static bool PopupOpen(TForm1& form) { return form.ui().CB1->completer()->popup()->isVisible(); }
};

TEST_F(PathBoxPopup, EnterTakesThePathClosesThePopupAndTheGridGetsTheNextKeys) {
  auto form = OpenPopup();
  ASSERT_TRUE(PopupOpen(*form)) << "typing offers the history";
  QLineEdit* edit = form->ui().CB1->lineEdit();
  Type(QStringLiteral("ig"));
  ASSERT_EQ(edit->text().toStdString(), treeDir + "/big");
  Press(Qt::Key_Return);
  EXPECT_FALSE(PopupOpen(*form));
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  // The next click selects a row and gives the grid the focus: T opens the treemap and
  // Backspace goes up, the path box stays as it is.
  const QString shown = edit->text();
  ClickOn(form->ui().SG1->viewport(), CellCenter(*form, 0, 2));
  EXPECT_EQ(form->ui().SG1->row(), 2);
  EXPECT_TRUE(form->ui().SG1->hasFocus());
  Press(Qt::Key_T, QStringLiteral("t"));
  EXPECT_TRUE(form->Form5->isVisible());
  EXPECT_EQ(edit->text(), shown);
  form->Form5->hide();
  form->activateWindow();
  Settle();
  Press(Qt::Key_Backspace);
  EXPECT_EQ(CurrentPath(*form), treeDir);
}

TEST_F(PathBoxPopup, EscClosesThePopupAndOnlyTheNextEscEndsTheProgram) {
  auto form = OpenPopup();
  ASSERT_TRUE(PopupOpen(*form));
  Press(Qt::Key_Escape);
  EXPECT_FALSE(PopupOpen(*form));
  EXPECT_TRUE(form->isVisible());
  Press(Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace ambrel::testing
