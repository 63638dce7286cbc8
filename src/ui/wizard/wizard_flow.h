#pragma once
// The wizard's six pages as data: their ids, the route of Back and Next between them, the buttons
// each page enables, and which application setting each page field is loaded from and stored to
// at which moment. The pages (wizard_pages.h) and the sheet (wizard_sheet.h) read these tables;
// nothing here depends on Qt.
//
// The two chains never meet: a build goes 1 -> 2 -> 3 -> 4, an apply 1 -> 5 -> 6, and Back
// retraces the chain it is on (Back on page 5 leads to page 1, never to page 4).

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "settings/app_settings.h"

namespace tlm::ui {

// The pages in sheet order; the value is the page's index in the sheet.
enum class WizardPageId : int {
  kNone = -1,
  kChoice = 0,       // page 1: build or apply
  kOldFolder = 1,    // page 2: old folder, project open and clear, the remove list
  kNewFolder = 2,    // page 3: new folder, default folder, the exclude list, split
  kPatchFile = 3,    // page 4: patch file, self-extract, dialog text, project save; Finish builds
  kApplyFolder = 4,  // page 5: the folder to update
  kApplyPatch = 5,   // page 6: patch file, backup and its extension; Finish applies
};
inline constexpr int kWizardPageCount = 6;

// Page 1's choice, kept by the application for the process (m_nWizardChoice).
enum WizardChoice : int { kChoiceBuild = 0, kChoiceApply = 1 };

enum class WizardMove { kBack, kNext };  // on the last page of a chain, Next is Finish

// Where `move` on `page` leads with page 1's `choice`; kNone where the page has no such button:
// Back on page 1, Next on pages 4 and 6 (whose Finish runs the build or the apply).
WizardPageId WizardRoute(WizardPageId page, WizardMove move, int choice);

// The wizard buttons a page enables when it becomes active. Cancel and Help are always there.
enum WizardButton : unsigned {
  kButtonBack = 1u << 0,
  kButtonNext = 1u << 1,
  kButtonFinish = 1u << 2
};
// Back where the route has one, Next where it goes on, Finish in place of Next on the last page
// of a chain.
unsigned WizardButtons(WizardPageId page);

// --- the flow of settings ------------------------------------------------------------------------
// The moments at which a page loads a field from the settings or stores it back.
enum FlowMoment : unsigned {
  kAtInit = 1u << 0,        // the page's first display in this run
  kAtActivate = 1u << 1,    // every display
  kAtNextValid = 1u << 2,   // Next, once the page's checks have passed
  kAtNext = 1u << 3,        // Next, before any check (page 5 stores even an empty folder)
  kAtCancel = 1u << 4,      // the wizard is cancelled after the page was displayed
  kAtFinish = 1u << 5,      // Finish, before any check
  kAtRunStarted = 1u << 6,  // Finish once the apply has run or the self-extracting patch started
};

// A setting of AppSettings: a text or a flag.
using SettingSlot = std::variant<std::string AppSettings::*, uint32_t AppSettings::*>;

// One row of the flow: the field bound to `controlId` on `page` is loaded from `setting` at the
// moments `loaded` and stored into it at the moments `stored`. What a successful build writes
// (the completed patch file, the sheet's folders, DefaultEqualsNew) and what the project
// commands write are the pages' own steps, not rows here.
struct SettingFlow {
  WizardPageId page;
  int controlId;
  const char* setting;  // its name in the settings store
  SettingSlot slot;
  unsigned loaded;
  unsigned stored;
};

// Every row, in the order of the wizard's settings table.
std::span<const SettingFlow> WizardSettingFlows();

}  // namespace tlm::ui
