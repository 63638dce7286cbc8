#pragma once
// Which front end starts a build or an apply. The runs are the same for all of them; the front
// end decides the captions of input errors, which checks a step makes, and the result texts.

namespace tlm {

enum class FrontEnd {
  kExpert,       // the expert pages of the desktop program
  kWizard,       // the wizard of the desktop program
  kCommandLine,  // tlm and the stub: the expert's checks and texts
};

}  // namespace tlm
