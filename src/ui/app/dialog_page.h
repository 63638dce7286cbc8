#pragma once
// DialogPage: the base of every page of a sheet (the expert pages, the wizard pages). A page is
// its control table plus its handlers: the constructor builds the controls (BuildControls names
// the page "dialog<resource id>"), a FieldBinding does take and show, and the handlers are short
// functions that call the shared commands (ui/app/patch_commands.h).
//
// The sheet protocol. The host (PageSheet, or a wizard sheet) calls:
// - Activate() whenever the page is shown: the first time OnInitDialog() runs (initialise from
//   the settings), then every time OnSetActive(); the focus goes to the page's first field;
// - Leave() when the user leaves the page: OnKillActive(), which may refuse (false keeps the page);
// - Cancel() on the host's cancel, CloseRequest() on a close request to the host, Destroy() once
//   before the host goes: OnCancel(), OnClose(), OnDestroy(). A page that was never initialised
//   gets none of these three (it has nothing to store).
// Help() opens the page's help topic; ShowHelpFor(topic) any other.
//
// Enter: a focused push button presses itself (ControlKind's push buttons are auto-default).
// Enter anywhere else on the page presses the host's default button when the host names one
// (SetDefaultButton: a wizard's Next or Finish); otherwise it goes on to the window (a QDialog
// answers it with its own default button).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/field_binding.h"

class QAbstractButton;

namespace tlm::ui {

class CTrelmontApp;

class DialogPage : public QWidget {
  Q_OBJECT

 public:
  DialogPage(CTrelmontApp& app, const DialogTemplate& tmpl, int helpTopic, QWidget* parent);

  // The caption of the table (the tab label of an expert page, the title of a wizard page).
  QString caption() const { return m_strCaption; }
  int resourceId() const { return m_nResourceId; }
  bool initialised() const { return m_bInitialised; }

  void Activate();
  bool Leave();
  void Cancel();
  void CloseRequest();
  void Destroy();

  void Help();
  void ShowHelpFor(int topic);
  // Puts the keyboard focus on the page's first field.
  void FocusFirstField();
  // Puts the keyboard focus on control `id` (after a failed check) and selects an edit's text.
  void FocusControl(int id);

  // The button Enter presses on this page when no push button has the focus; null for none.
  void SetDefaultButton(std::function<QAbstractButton*()> defaultButton);

  // Take and show through the page's binding table.
  void Take() { m_binding.Take(this); }
  void Show() { m_binding.Show(this); }

  // Connects control `id`'s user action to `handler`: clicked for buttons and check boxes,
  // textEdited for edits. Nothing is connected when the control is missing.
  void OnClicked(int id, std::function<void()> handler);
  void OnEdited(int id, std::function<void()> handler);

  CTrelmontApp& app() { return m_app; }

 protected:
  virtual void OnInitDialog() {}
  virtual void OnSetActive() {}
  virtual bool OnKillActive() { return true; }
  virtual void OnCancel() {}
  virtual void OnClose() {}
  virtual void OnDestroy() {}

  void keyPressEvent(QKeyEvent* event) override;

  FieldBinding m_binding;

 private:
  CTrelmontApp& m_app;
  QString m_strCaption;
  int m_nResourceId;
  int m_nHelpTopic;
  int m_nFirstField;
  bool m_bInitialised = false;
  bool m_bDestroyed = false;
  std::function<QAbstractButton*()> m_defaultButton;
};

}  // namespace tlm::ui
