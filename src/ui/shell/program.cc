/*
 * Runs the main dialog in an inner block, so its destructor has finished before ExitInstance runs.
 */
#include "ui/shell/program.h"

#include "ui/app/trelmont_app.h"
#include "ui/shell/main_dialog.h"

namespace tlm::ui {

int RunTrelmont(CTrelmontApp& app, const QString& startFile) {
  {
    CTrelmontDlg dialog(app);
    app.RunMainWindow(dialog, [&] { dialog.Start(startFile); });
  }
  return app.ExitInstance();
}

}  // namespace tlm::ui
