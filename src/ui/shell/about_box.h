#pragma once
// CAboutBox: the about box (dialog 100, "关于 Trelmont"): the application icon, the version line,
// a notice and the button "确定" that closes it.

#include <QDialog>

namespace tlm::ui {

class CAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutBox(QWidget* owner);
};

}  // namespace tlm::ui
