#include "ui/pictures/splash_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "ui/toolkit/window_place.h"

namespace tlm::ui {
namespace {

// Process-wide by design: one splash window per process and the flag that allows it.
bool g_splashEnabled = false;
QPointer<CSplashWindow> g_splash;

}  // namespace

void CSplashWindow::EnableSplash(bool enable) {
  g_splashEnabled = enable;
}

CSplashWindow* CSplashWindow::Current() {
  return g_splash.data();
}

void CSplashWindow::ShowSplash(QWidget* owner) {
  if (!g_splashEnabled || g_splash) return;
  auto* splash = new CSplashWindow(owner);
  if (!splash->Create()) {
    delete splash;  // no splash window, no message
    return;
  }
  g_splash = splash;
  splash->show();
  splash->repaint();  // painted at once
}

CSplashWindow::CSplashWindow(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_owner(owner) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);  // no background of its own: the picture covers it all
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::ArrowCursor);
  setObjectName(QStringLiteral("splashWindow"));
}

CSplashWindow::~CSplashWindow() = default;

bool CSplashWindow::Create() {
  if (!m_dib.LoadFromResource(kBitmapId)) return false;
  m_dib.MakePalette();
  if (!m_dib.PrepareDeviceBitmap(*this)) return false;
  setFixedSize(m_dib.Width(), m_dib.Height());

  // Centred in the work area of the screen (the owner is not yet visible at this time).
  const QRect area = WorkArea(m_owner);
  if (!area.isEmpty()) move(CentredIn(area, size()).topLeft());
  m_timerId = startTimer(kShowMilliseconds, Qt::PreciseTimer);
  return m_timerId != 0;
}

void CSplashWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_dib.Draw(painter, 0, 0, m_dib.Width(), m_dib.Height(), 0, 0);
}

void CSplashWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() != m_timerId) return;
  killTimer(m_timerId);
  m_timerId = 0;
  m_bClosing = true;
  QPointer<QWidget> owner = m_owner;
  close();  // deletes the window; the single splash window becomes none
  g_splash.clear();
  if (owner && owner->isVisible()) owner->repaint();
}

// Clicks and keys are swallowed: the window stays for the full time.
void CSplashWindow::mousePressEvent(QMouseEvent* event) {
  event->accept();
}
void CSplashWindow::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
}
void CSplashWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
}
void CSplashWindow::keyPressEvent(QKeyEvent* event) {
  event->accept();
}

void CSplashWindow::closeEvent(QCloseEvent* event) {
  // Only the timer ends the splash window (a window manager's close request is ignored).
  if (m_bClosing) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace tlm::ui
