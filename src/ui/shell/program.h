#pragma once
// The desktop program's life: the main dialog runs as the main window until it ends, then it is
// destroyed (with the expert frame, whose pages store their values) and the application ends
// (the settings are written back). Returns the exit code, 0.

#include <QString>

namespace tlm::ui {

class CTrelmontApp;

// `startFile`: a project or patch named on the command line (empty for none).
int RunTrelmont(CTrelmontApp& app, const QString& startFile = QString());

}  // namespace tlm::ui
