#include "app/navigation.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>

#include "app/Mainform.h"
#include "core/mbcs.h"
#include "platform/qt/StringGrid.h"

namespace ambrel {

void AddToHistory(const std::string& path, int position, QComboBox* box) {
  const QString text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  for (int i = 0; i < box->count(); ++i) {
    const QByteArray item = box->itemText(i).toUtf8();
    if (EqualNoCase(std::string_view(item.constData(), static_cast<std::size_t>(item.size())), path)) {
      box->removeItem(i);
      break;
    }
  }
  box->insertItem(std::clamp(position, 0, box->count()), text);
  box->setCurrentIndex(0);
  box->setEditText(box->itemText(0));
}

std::string PathBoxText(const QComboBox* box) {
  QByteArray bytes = box->currentText().toUtf8();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
    const QByteArray home = QDir::homePath().toUtf8();
    text.replace(0, 1, home.constData(), static_cast<std::size_t>(home.size()));
  }
  return text;
}

bool IsUsablePath(std::string_view text) {
  return !text.empty() && text[0] == '/' && text.size() <= kMaxPathText;
}

void BackRing::Record(std::string_view path) {
  if (path.empty()) return;
  if (empty_) {
    paths_[index_].assign(path);
    forwardBound_ = backwardBound_ = index_;
    empty_ = false;
    return;
  }
  if (paths_[index_] == path) return;
  // Entries newer than the one shown are dropped; the new one goes one step backward.
  index_ = (index_ + kSize - 1) % kSize;
  if (index_ == forwardBound_) forwardBound_ = (forwardBound_ + kSize - 1) % kSize;  // full: drop the oldest
  paths_[index_].assign(path);
  backwardBound_ = index_;
}

bool BackRing::StepBack() {
  if (empty_ || index_ == forwardBound_) return false;
  index_ = (index_ + 1) % kSize;
  return true;
}

bool BackRing::StepForward() {
  if (empty_ || index_ == backwardBound_) return false;
  index_ = (index_ + kSize - 1) % kSize;
  return true;
}

}  // namespace ambrel

namespace ambrel {
void TForm1::ShowFolder() {}
void TForm1::ChooseDrive(const std::string&) {}
void TForm1::JumpClick() {}
void TForm1::BtTopClick() {}
void TForm1::BtBackClick() {}
void TForm1::BtStartClick(QObject*) {}
void TForm1::P01Click() {}
void TForm1::P02Click() {}
void TForm1::P03Click() {}
void TForm1::P12Click() {}
void TForm1::P14Click(int) {}
void TForm1::RA4Click(QAction*) {}
void TForm1::SG1KeyDown(int, Qt::KeyboardModifiers) { SG1->setPopupMenu(PM1); }
void TForm1::SG1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint pos) { mouseDownPoint = pos; }
void TForm1::SG1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {}
void TForm1::SG1DblClick() {}
}  // namespace ambrel
