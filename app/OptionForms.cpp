#include "app/OptionForms.h"

#include "app/Config.h"
#include "app/DList.h"
#include "app/Mainform.h"
#include "app/qt/StringGrid.h"

namespace ambrel {

namespace {

// What the two windows need from the main window, answered from its grid, its drive
// menu and its navigation. Owned by the main window (a child object), so it lives as
// long as the windows that use it.
class MainformLink : public QObject, public ConfigHost, public DriveListHost {
 public:
  explicit MainformLink(TForm1& form) : QObject(&form), form_(form) {}

  // ConfigHost
  int MainGridColumnCount() const override { return form_.ui().SG1->colCount(); }
  int MainGridColumnWidth(int p) const override { return form_.ui().SG1->colWidth(p); }
  void SetMainGridColumns(int count, const int* widths) override {
    form_.ui().SG1->setColCount(count);
    for (int c = 0; c < count; ++c) form_.ui().SG1->setColWidth(c, widths[c]);
    // A column made visible lands inside the grid, not past its right edge.
    form_.RefitColumns();
  }
  void RepaintMainGrid() override { form_.RepaintGrid(); }
  void ExtensionListsApplied() override {
    Session& session = form_.session();
    session.scanner().SetExtensionLists(session.settings().ExtensionLists.Load());
  }

  // DriveListHost
  std::vector<std::string> DriveItems() const override {
    const DriveMenuItems& items = form_.driveMenu;
    return {items.captions.begin(), items.captions.begin() + static_cast<std::ptrdiff_t>(items.inUse)};
  }
  void SetDriveItems(const std::vector<std::string>& roots) override { form_.BuildDriveMenu(roots); }
  void ChooseDrive(const std::string& rootPath) override { form_.ChooseDrive(rootPath); }
  int MainGridRowHeight() const override { return form_.ui().SG1->defaultRowHeight(); }
  int PercentTextWidth() const override { return form_.PercentTextWidth; }
  const qt::ImageList* Icons() const override { return &form_.images; }

 private:
  TForm1& form_;
};

}  // namespace

void CreateOptionForms(TForm1& form) {
  auto* link = new MainformLink(form);
  form.Form2 = new TForm2(form.session().settings(), *link, &form);
  form.Form3 = new TForm3(form.session().settings(), form.session().fs(), *link, &form);
}

}  // namespace ambrel
