#pragma once
// CTrelmontWiz: the wizard, a modal sheet of six pages (a QWizard in the classic style) with Back,
// Next, Finish, Cancel and Help.
//
// - Routing: each page's next page is WizardRoute (wizard_flow.h); Back retraces the way taken,
//   which on the two chains is the route's Back. Finish replaces Next on pages 4 and 6.
// - A page's Init runs on its first display in the run, its Activate on every display; the title
//   bar shows the caption of the page on display (the sheet's own caption, string 122, before).
// - Next and Finish ask the page, which stays after a failed check; a Finish that started a run
//   closes the wizard whatever the outcome.
// - Cancel (the button, Esc, the close box) lets every page displayed in this run store its
//   fields, then closes; pages never displayed store nothing. There is no question.
// - Help (the button, F1) shows the topic of the page on display.
//
// The sheet holds what the pages share (the members below); it keeps nothing between runs. Each
// page (a DialogPage, the page base of every sheet) sits in a QWizardPage of the sheet's own that
// passes the wizard's notifications on.

#include <QWizard>
#include <array>
#include <string>

#include "ui/wizard/wizard_flow.h"

namespace tlm::ui {

class CTrelmontApp;
class CTrelmontWizPage;

class CTrelmontWiz : public QWizard {
  Q_OBJECT

 public:
  // The six pages are built here; `owner` (may be null) is the window the wizard runs above.
  CTrelmontWiz(CTrelmontApp& app, QWidget* owner);
  ~CTrelmontWiz() override;

  CTrelmontApp& app() const { return m_app; }
  CTrelmontWizPage* page(WizardPageId id) const { return m_pages[static_cast<int>(id)]; }
  CTrelmontWizPage* currentWizPage() const;
  WizardPageId currentPageId() const { return static_cast<WizardPageId>(currentId()); }
  // Whether the page has been displayed in this run.
  bool displayed(WizardPageId id) const;

  // Runs the wizard modally above its owner, which stays visible and is disabled meanwhile.
  int RunModal();

  // The members the pages share, empty when the sheet is built. m_bDefaultEqualsNew starts from
  // the setting DefaultEqualsNew, so that a run that neither opens nor clears a project writes
  // back the value it found.
  std::string m_strDefaultFolder;
  int m_bDefaultEqualsNew = 1;
  std::string m_strOldFolder;
  std::string m_strApplyFolder;
  std::string m_strNewFolder;

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnPageShown(int id);
  void OnHelp();

  CTrelmontApp& m_app;
  QWidget* m_pOwner;
  std::array<CTrelmontWizPage*, kWizardPageCount> m_pages{};
};

// The main dialog's command 1001: builds the wizard, runs it modally owned by `owner` and
// destroys it.
void RunTrelmontWizard(CTrelmontApp& app, QWidget* owner);

}  // namespace tlm::ui
