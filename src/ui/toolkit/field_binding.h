#pragma once
// FieldBinding: a page's table of {control id, field}. Take copies every bound control into its
// field, Show copies every field into its control, as a dialog's data exchange does.
//
// Show writes the controls with calls that emit no user-edit signals (setText, setChecked), so a
// page that connects its reactions to user edits only (QLineEdit::textEdited,
// QAbstractButton::clicked) never reacts to what it shows itself. Show also leaves a control alone
// whose content already equals its field, so the cursor of an edit being typed in stays where it
// is.
//
// Kinds: a text field binds an edit (QLineEdit), a multi-line edit (FittedTextEdit, whose text is
// taken with CR LF line ends) or an editable combo box's field; a flag binds a check box or radio
// button.

#include <string>
#include <variant>
#include <vector>

class QWidget;

namespace tlm::ui {

class FieldBinding {
 public:
  FieldBinding& Text(int id, std::string* field);
  FieldBinding& Flag(int id, bool* field);

  // Controls -> fields. A control missing from `page` leaves its field as it is.
  void Take(const QWidget* page) const;
  // Fields -> controls.
  void Show(QWidget* page) const;

 private:
  struct Entry {
    int id;
    std::variant<std::string*, bool*> field;
  };
  std::vector<Entry> m_entries;
};

}  // namespace tlm::ui
