#pragma once
// The main dialog's entry to the wizard (command 1001). The wizard runs modally, owned by the main
// dialog, which stays visible underneath and is usable again when the wizard ends.

class QWidget;

namespace tlm::ui {

class CTrelmontApp;

// Whether this program has the wizard; the main dialog's wizard button is enabled only then.
bool WizardAvailable();
// Runs the wizard sheet modally with `owner` as its owner.
void RunWizard(CTrelmontApp& app, QWidget* owner);

}  // namespace tlm::ui
