// trelmont: the desktop program. Without a display it says so and points to the command line.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/app/trelmont_app.h"
#include "ui/pictures/app_icon.h"
#include "ui/shell/program.h"

namespace {

bool HasDisplay() {
  // A platform named outright (offscreen, xcb, wayland) is taken as it is.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "trelmont: 没有可用的图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY）。\n"
                 "trelmont needs a graphical display. Without one, use the command line program "
                 "tlm (see: tlm --help).\n");
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(tlm::ui::TrelmontIcon());
  // A file named on the command line (the desktop entry passes the double-clicked one) opens in
  // expert mode; further arguments are ignored.
  const QStringList arguments = QApplication::arguments();
  const QString startFile = arguments.size() > 1 ? arguments.at(1) : QString();
  tlm::ui::CTrelmontApp app;
  app.InitInstance();
  return tlm::ui::RunTrelmont(app, startFile);
}
