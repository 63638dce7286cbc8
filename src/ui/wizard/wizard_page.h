#pragma once
// CTrelmontWizPage: what the six wizard pages have in common, on the page base of every sheet
// (DialogPage). A page is built from its dialog table (wizard_dialogs.h) and answers the sheet's
// notifications through the page base (OnInitDialog on the first display in a run, OnSetActive on
// every display, OnCancel when the wizard is cancelled after the page was displayed), plus the
// wizard's own two:
// - OnWizardNext: Next was pressed; true moves on along the route, false stays (after a message);
// - OnWizardFinish: Finish was pressed; true closes the wizard, false stays.
// Back needs no answer: it retraces the way taken.
//
// A page binds its fields with BindText and BindFlag: the page base's take and show move them,
// and LoadSettings / StoreSettings move them from and to the application settings at the moments
// the wizard's flow table (wizard_flow.h) names for this page.

#include <map>
#include <string>
#include <variant>

#include "ui/app/dialog_page.h"
#include "ui/wizard/wizard_dialogs.h"

namespace tlm::ui {

class CTrelmontWiz;

class CTrelmontWizPage : public DialogPage {
  Q_OBJECT

 public:
  CTrelmontWizPage(CTrelmontWiz& sheet, WizardPageId id);

  WizardPageId id() const { return m_id; }
  const WizardPageSpec& pageTable() const { return WizardPage(m_id); }
  CTrelmontWiz& sheet() const { return m_sheet; }

  virtual bool OnWizardNext() { return true; }
  virtual bool OnWizardFinish() { return true; }

  // The control that gets the focus whenever the page is displayed: the first field of the
  // table (a push button is not a field); of a group of radio buttons, the selected one.
  int firstFieldId() const;

 protected:
  void BindText(int id, std::string* field);
  void BindFlag(int id, bool* field);
  // Settings -> fields (LoadSettings) and fields -> settings (StoreSettings) for the rows of
  // this page whose moments include `moment`.
  void LoadSettings(FlowMoment moment);
  void StoreSettings(FlowMoment moment);
  // Shows the page's picture (at its initialisation).
  void ShowPicture();

 private:
  CTrelmontWiz& m_sheet;
  WizardPageId m_id;
  std::map<int, std::variant<std::string*, bool*>> m_fields;
};

}  // namespace tlm::ui
