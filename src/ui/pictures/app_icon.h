#pragma once
// The application icon (our own, in several sizes) for windows and the about box.

#include <QIcon>

namespace tlm::ui {

// The icon with every size it is drawn in (16 to 256 pixels).
QIcon TrelmontIcon();

}  // namespace tlm::ui
