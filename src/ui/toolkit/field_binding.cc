/*
 * Moves values between a page's controls and the fields bound to them, in either direction. Text
 * and Flag fill a list of ids and field pointers; Take and Show walk that list, look up each
 * control by id on the page they are given, and let its widget class decide how it is read or
 * written. No page is stored, so the bindings can be made before its controls exist.
 */
#include "ui/toolkit/field_binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/fitted_text_edit.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {

// Only the pointer is kept, so the field must outlive the binding's use. Returning *this lets
// calls be chained.
FieldBinding& FieldBinding::Text(int id, std::string* field) {
  m_entries.push_back({id, field});
  return *this;
}

FieldBinding& FieldBinding::Flag(int id, bool* field) {
  m_entries.push_back({id, field});
  return *this;
}

void FieldBinding::Take(const QWidget* page) const {
  for (const Entry& entry : m_entries) {
    QWidget* control = FindControl(page, entry.id);
    // A control of an unsupported class is passed over in the same way, further down.
    if (!control) continue;
    if (auto* const* text = std::get_if<std::string*>(&entry.field)) {
      if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        **text = S(edit->text());
      } else if (auto* lines = qobject_cast<FittedTextEdit*>(control)) {
        **text = S(lines->TextWithCrLf());
      } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        **text = S(combo->currentText());
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      *std::get<bool*>(entry.field) = button->isChecked();
    }
  }
}

void FieldBinding::Show(QWidget* page) const {
  for (const Entry& entry : m_entries) {
    QWidget* control = FindControl(page, entry.id);
    if (!control) continue;
    if (auto* const* text = std::get_if<std::string*>(&entry.field)) {
      const QString value = Q(**text);
      if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (edit->text() != value) edit->setText(value);
      } else if (auto* lines = qobject_cast<FittedTextEdit*>(control)) {
        if (lines->TextWithCrLf() != value) lines->SetTextWithCrLf(value);
      } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->currentText() != value) combo->setEditText(value);
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // Needs no comparison first, since setChecked does nothing when the state is already right.
      button->setChecked(*std::get<bool*>(entry.field));
    }
  }
}

}  // namespace tlm::ui
