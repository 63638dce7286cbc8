#include "ui/toolkit/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tlm::ui {

QRect WorkArea(const QWidget* near) {
  QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QRect CentredIn(const QRect& area, QSize size) {
  return QRect(QPoint(area.x() + (area.width() - size.width()) / 2,
                      area.y() + (area.height() - size.height()) / 2),
               size);
}

void CentreOnScreen(QWidget* window) {
  const QRect area = WorkArea(window);
  if (area.isEmpty()) return;
  // A window not yet shown has no frame: its own size stands for it.
  const QSize size = window->isVisible() ? window->frameGeometry().size() : window->size();
  window->move(CentredIn(area, size).topLeft());
}

void CentreOver(QWidget* window, const QWidget* owner) {
  window->move(CentredIn(owner->frameGeometry(), window->size()).topLeft());
}

void SetOwnerWindow(QWidget* window, QWidget* owner) {
  window->winId();  // makes the native window, so that it can be given its owner
  if (window->windowHandle() && owner->windowHandle()) {
    window->windowHandle()->setTransientParent(owner->windowHandle());
  }
}

}  // namespace tlm::ui
