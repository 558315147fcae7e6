// The move dialog TForm4 ("移動ダイアログ"): the destination folder of a move, typed or
// chosen with "参照". Created once at program start and shown modally for every move; the
// box keeps its text and its list (which starts empty and is not saved) for the run.
// Interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace ambrel {

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm4(QWidget* parent = nullptr);

  // The controls, named as the dialog's design names them (also their object names).
  QLabel* Label1 = nullptr;
  QComboBox* CB1 = nullptr;    // destination box
  QPushButton* B01 = nullptr;  // "参照"
  QGroupBox* GB1 = nullptr;
  QCheckBox* C01 = nullptr;    // "Win32APIを使わない"
  QLabel* LNote = nullptr;     // in GB1: what a move does on this system
  QPushButton* B03 = nullptr;  // "実行", default: OK
  QPushButton* B02 = nullptr;  // "中止", cancel

  // "参照": the folder chooser titled "移動先フォルダの設定", opening at the box's folder
  // when it names one, else at the folder the main window shows; a chosen folder goes
  // to the top of the box's list (once) and becomes the box's text.
  void B01Click();
  // The box's text as the bytes the move works on (UTF-8, a leading "~" expanded).
  std::string Destination() const;
};

// The folder chooser (Qt's folder dialog, folders only), opening at startFolder (empty:
// the current folder): the chosen folder's path in UTF-8, or empty when cancelled.
std::string BrowseForFolder(const QString& title, QWidget* owner, const QString& startFolder = QString());

// Replaces the folder chooser (for tests, which cannot click a modal dialog); an empty
// function restores Qt's. Interface thread.
using FolderChooser = std::function<std::string(const QString& title, QWidget* owner)>;
void SetFolderChooser(FolderChooser chooser);

}  // namespace ambrel
