#include "app/MoveFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "app/Mainform.h"
#include "app/Navigation.h"
#include "app/qt/JapaneseFont.h"

namespace ambrel {

namespace {
FolderChooser& Chooser() {
  static FolderChooser chooser;
  return chooser;
}
}  // namespace

void SetFolderChooser(FolderChooser chooser) { Chooser() = std::move(chooser); }

std::string BrowseForFolder(const QString& title, QWidget* owner, const QString& startFolder) {
  if (Chooser()) return Chooser()(title, owner);
  const QString dir = QFileDialog::getExistingDirectory(owner, title, startFolder,
                                                        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (dir.isEmpty()) return std::string();
  const QByteArray bytes = QFile::encodeName(dir);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("移動ダイアログ"));
  setFont(qt::JapaneseFont());
  // The design's outer size is 368 x 152 at (192, 107); the client area is what is left
  // inside the frame and the caption.
  setFixedSize(360, 125);
  move(192, 107);

  Label1 = new QLabel(QStringLiteral("移動先フォルダ"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(12, 4, 79, 14);

  CB1 = new QComboBox(this);
  CB1->setObjectName(QStringLiteral("CB1"));
  CB1->setEditable(true);
  CB1->setInsertPolicy(QComboBox::NoInsert);
  CB1->setGeometry(8, 20, 301, 20);
  KeepPathBytes(CB1);

  B01 = new QPushButton(QStringLiteral("参照"), this);
  B01->setObjectName(QStringLiteral("B01"));
  B01->setGeometry(308, 20, 40, 20);
  B01->setAutoDefault(false);
  connect(B01, &QPushButton::clicked, this, [this] { B01Click(); });

  GB1 = new QGroupBox(this);
  GB1->setObjectName(QStringLiteral("GB1"));
  GB1->setGeometry(8, 48, 289, 69);

  // On this platform the program always moves by itself (rename, or copy then remove
  // across file systems); no platform shell is used, ticked or not. The box stays, as
  // wide as its caption, and the group says what happens here.
  C01 = new QCheckBox(QStringLiteral("Win32APIを使わない"), this);
  C01->setObjectName(QStringLiteral("C01"));
  C01->setGeometry(20, 48, std::max(129, C01->sizeHint().width()), 17);
  C01->setToolTip(
      QStringLiteral("このシステムではWin32APIは使われません。移動は常にプログラム自身が行います"
                     "（同じボリューム内は名前の変更、別のボリュームへはコピーしてから元を削除）。"
                     "チェックの有無で動作は変わりません。"));
  C01->raise();
  LNote = new QLabel(QStringLiteral("移動は常にプログラム自身が行います（同じボリューム内は名前の変更、"
                                    "別のボリュームへはコピーしてから元を削除）。チェックは動作を変えません。"),
                     GB1);
  LNote->setObjectName(QStringLiteral("LNote"));
  LNote->setWordWrap(true);
  LNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LNote->setGeometry(10, 20, GB1->width() - 18, GB1->height() - 24);

  B03 = new QPushButton(QStringLiteral("実行"), this);
  B03->setObjectName(QStringLiteral("B03"));
  B03->setGeometry(304, 92, 48, 25);
  B03->setDefault(true);
  connect(B03, &QPushButton::clicked, this, &QDialog::accept);

  B02 = new QPushButton(QStringLiteral("中止"), this);
  B02->setObjectName(QStringLiteral("B02"));
  B02->setGeometry(304, 56, 48, 25);
  B02->setAutoDefault(false);
  connect(B02, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm4::B01Click() {
  // The chooser opens at the folder in the box when it names one, else at the folder
  // the main window shows.
  QString start;
  const std::string typed = Destination();
  if (!typed.empty() && QFileInfo(QFile::decodeName(QByteArray::fromStdString(typed))).isDir())
    start = QFile::decodeName(QByteArray::fromStdString(typed));
  else if (auto* main = qobject_cast<TForm1*>(parentWidget()))
    start = QFile::decodeName(QByteArray::fromStdString(main->session().StartPath()));
  const std::string folder = BrowseForFolder(QStringLiteral("移動先フォルダの設定"), this, start);
  if (!folder.empty()) AddToHistory(folder, 0, CB1);
}

std::string TForm4::Destination() const { return PathBoxText(CB1); }

}  // namespace ambrel
