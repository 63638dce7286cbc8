/*
 * Connects a wizard page's fields with the application settings, driven by the tables of the
 * wizard. A page first binds its variables to control ids; LoadSettings and StoreSettings then
 * walk the setting flows and copy the rows that match the page and the moment. Rows for unbound
 * controls are skipped, so binding has to come first.
 */
#include "ui/wizard/wizard_page.h"

#include <QAbstractButton>

#include "ui/app/trelmont_app.h"
#include "ui/wizard/wizard_sheet.h"

namespace tlm::ui {

CTrelmontWizPage::CTrelmontWizPage(CTrelmontWiz& sheet, WizardPageId id)
    : DialogPage(sheet.app(), WizardPage(id).dialog, WizardPage(id).helpTopic, nullptr),
      m_sheet(sheet),
      m_id(id) {}

// The pointer is kept in both the binding and m_fields, so the variable must live as long as the
// page uses it.
void CTrelmontWizPage::BindText(int id, std::string* field) {
  m_binding.Text(id, field);
  m_fields[id] = field;
}

void CTrelmontWizPage::BindFlag(int id, bool* field) {
  m_binding.Flag(id, field);
  m_fields[id] = field;
}

// On page 3, kAtInit loads only the default folder (1054), while kAtActivate loads the new folder
// (1021) too. A text setting needs a field bound with BindText and a flag one bound with BindFlag;
// a mismatch makes std::get throw.
void CTrelmontWizPage::LoadSettings(FlowMoment moment) {
  AppSettings& settings = app().settings();
  for (const SettingFlow& flow : WizardSettingFlows()) {
    if (flow.page != m_id || !(flow.loaded & moment)) continue;
    auto field = m_fields.find(flow.controlId);
    if (field == m_fields.end()) continue;
    if (auto* text = std::get_if<std::string AppSettings::*>(&flow.slot)) {
      *std::get<std::string*>(field->second) = settings.*(*text);
    } else {
      *std::get<bool*>(field->second) = settings.*std::get<uint32_t AppSettings::*>(flow.slot) != 0;
    }
  }
}

// Reads the bound variables, not the controls, so what the user typed must have reached them
// before this call.
void CTrelmontWizPage::StoreSettings(FlowMoment moment) {
  AppSettings& settings = app().settings();
  for (const SettingFlow& flow : WizardSettingFlows()) {
    if (flow.page != m_id || !(flow.stored & moment)) continue;
    auto field = m_fields.find(flow.controlId);
    if (field == m_fields.end()) continue;
    if (auto* text = std::get_if<std::string AppSettings::*>(&flow.slot)) {
      settings.*(*text) = *std::get<std::string*>(field->second);
    } else {
      // Flags are stored as 1 or 0, so a setting of 5 loads as true and comes back as 1.
      settings.*std::get<uint32_t AppSettings::*>(flow.slot) =
          *std::get<bool*>(field->second) ? 1 : 0;
    }
  }
}

void CTrelmontWizPage::ShowPicture() {
  SetPicture(this, pageTable().pictureId, pageTable().bitmapId);
}

// Returns the first field in table order, or kNoId if there is none. On page 1 the search stops at
// 1017, but if 1018 is the checked button, 1018 is returned.
int CTrelmontWizPage::firstFieldId() const {
  const auto& controls = pageTable().dialog.controls;
  for (const ControlSpec& control : controls) {
    switch (control.kind) {
      case ControlKind::kEdit:
      case ControlKind::kMultiLineEdit:
      case ControlKind::kCheckBox:
      case ControlKind::kComboBox:
      case ControlKind::kListBox:
        return control.id;
      case ControlKind::kRadioButton:
        // The dialog manager gives the focus to the selected button of the group.
        for (const ControlSpec& radio : controls) {
          // Check boxes and push buttons are QAbstractButtons too, so the cast alone is not enough
          // and the kind is tested as well.
          auto* button = qobject_cast<QAbstractButton*>(FindControl(this, radio.id));
          if (radio.kind == ControlKind::kRadioButton && button && button->isChecked()) {
            return radio.id;
          }
        }
        return control.id;
      default:
        break;
    }
  }
  return kNoId;
}

}  // namespace tlm::ui
