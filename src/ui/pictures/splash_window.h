#pragma once
// CSplashWindow: the borderless window that shows bitmap 102 for 1500 ms while the program starts.
// At most one exists at a time, and only after EnableSplash(true). It does not react to keys or
// mouse clicks: it always stays for the full 1500 ms, then closes itself and repaints the window
// that owns it.

#include <QPointer>
#include <QWidget>

#include "ui/pictures/dib.h"

namespace tlm::ui {

class CSplashWindow : public QWidget {
  Q_OBJECT

 public:
  // How long the splash window stays, in milliseconds.
  static constexpr int kShowMilliseconds = 1500;
  // The picture resource it shows.
  static constexpr int kBitmapId = 102;

  static void EnableSplash(bool enable);
  // Shows the splash window owned by `owner` (may be null), centred in the screen's work area;
  // does nothing when splashing is not enabled or a splash window is already up, and nothing
  // (without a message) when the picture cannot be loaded.
  static void ShowSplash(QWidget* owner);
  // The splash window that is up, or null.
  static CSplashWindow* Current();

  ~CSplashWindow() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit CSplashWindow(QWidget* owner);
  bool Create();

  QPointer<QWidget> m_owner;
  CDib m_dib;
  int m_timerId = 0;
  bool m_bClosing = false;
};

}  // namespace tlm::ui
