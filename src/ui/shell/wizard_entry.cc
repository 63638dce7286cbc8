#include "ui/shell/wizard_entry.h"

namespace tlm::ui {

// The wizard sheet and its six pages are not part of the program yet.
bool WizardAvailable() {
  return false;
}

void RunWizard(CTrelmontApp&, QWidget*) {}

}  // namespace tlm::ui
