// A status bar of panels in a row: each panel has a width and either a centred text or
// owner drawing through a handler; the last panel takes the rest of the bar. No size grip.
// Interface thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPainter;

namespace ambrel::qt {

class PanelBar : public QWidget {
  Q_OBJECT
 public:
  explicit PanelBar(QWidget* parent = nullptr);

  int panelCount() const { return static_cast<int>(panels_.size()); }
  void setPanelCount(int n);
  int panelWidth(int i) const;
  void setPanelWidth(int i, int w);
  QString panelText(int i) const;
  void setPanelText(int i, const QString& text);
  void setPanelOwnerDrawn(int i, bool on);
  // The panel's rectangle inside its bevel, as the draw handler gets it.
  QRect panelRect(int i) const;

  std::function<void(QPainter&, int panel, const QRect&)> onDrawPanel;
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> onMouseDown;
  std::function<void()> onDblClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  struct Panel {
    int width = 50;
    QString text;
    bool ownerDrawn = false;
  };
  std::vector<Panel> panels_;
};

}  // namespace ambrel::qt
