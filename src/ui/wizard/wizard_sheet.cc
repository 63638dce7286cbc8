#include "ui/wizard/wizard_sheet.h"

#include <QAbstractButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWizardPage>

#include "ui/app/trelmont_app.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/window_place.h"
#include "ui/wizard/wizard_page.h"
#include "ui/wizard/wizard_pages.h"

namespace tlm::ui {
namespace {

// The QWizardPage that holds one page: the route decides the next page, Next and Finish ask the
// page. Back keeps what the page holds (no clean-up), and with IndependentPages the wizard never
// initialises a page twice: the page base's first activation is the page's Init.
class PageHost : public QWizardPage {
 public:
  PageHost(CTrelmontWizPage* page, CTrelmontApp& app) : m_pPage(page), m_app(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
  }
  int nextId() const override {
    return static_cast<int>(WizardRoute(m_pPage->id(), WizardMove::kNext, m_app.m_nWizardChoice));
  }
  bool validatePage() override {
    return isFinalPage() ? m_pPage->OnWizardFinish() : m_pPage->OnWizardNext();
  }
  void cleanupPage() override {}

 private:
  CTrelmontWizPage* m_pPage;
  CTrelmontApp& m_app;
};

}  // namespace

CTrelmontWiz::CTrelmontWiz(CTrelmontApp& app, QWidget* owner)
    : QWizard(nullptr), m_app(app), m_pOwner(owner) {
  // The owner is not the parent: a disabled parent would disable the wizard with it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setObjectName(QStringLiteral("wizard"));
  setWindowTitle(LoadUiString(kStrWizardCaption));
  setModal(true);
  setWizardStyle(ClassicStyle);
  setOptions(IndependentPages | HaveHelpButton);
  // Back has no access key: Alt+B is the pages' Browse.
  setButtonText(BackButton, QStringLiteral("< 上一步"));
  setButtonText(NextButton, QStringLiteral("下一步(&N) >"));
  setButtonText(FinishButton, QStringLiteral("完成"));
  setButtonText(CancelButton, QStringLiteral("取消"));
  setButtonText(HelpButton, QStringLiteral("帮助"));
  m_bDefaultEqualsNew = app.settings().m_nDefaultEqualsNew != 0 ? 1 : 0;

  for (int index = 0; index < kWizardPageCount; ++index) {
    CTrelmontWizPage* page = MakeWizardPage(*this, static_cast<WizardPageId>(index));
    m_pages[index] = page;
    // Enter on a page presses Next, or Finish on the last page of a chain.
    page->SetDefaultButton([this] {
      QAbstractButton* finish = button(FinishButton);
      return finish->isVisible() ? finish : button(NextButton);
    });
    setPage(index, new PageHost(page, app));
  }
  // The wizard takes its size from the page on display when it is first shown, which is page 1,
  // one of the shorter pages: every page is given the room of the largest, so that the lower
  // controls of pages 2 to 4 are not hidden under the button bar.
  QSize largest;
  for (CTrelmontWizPage* page : m_pages) largest = largest.expandedTo(page->size());
  for (int index = 0; index < kWizardPageCount; ++index)
    QWizard::page(index)->setMinimumSize(largest);
  setStartId(static_cast<int>(WizardPageId::kChoice));

  connect(this, &QWizard::currentIdChanged, this, &CTrelmontWiz::OnPageShown);
  connect(this, &QWizard::helpRequested, this, &CTrelmontWiz::OnHelp);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, &CTrelmontWiz::OnHelp);
}

CTrelmontWiz::~CTrelmontWiz() = default;

CTrelmontWizPage* CTrelmontWiz::currentWizPage() const {
  int id = currentId();
  return id >= 0 && id < kWizardPageCount ? m_pages[id] : nullptr;
}

bool CTrelmontWiz::displayed(WizardPageId id) const {
  return page(id)->initialised();
}

int CTrelmontWiz::RunModal() {
  PromptOwnerScope prompts(m_app.prompt(), this);
  const bool disableOwner = m_pOwner && m_pOwner->isEnabled();
  if (disableOwner) m_pOwner->setEnabled(false);
  if (m_pOwner) SetOwnerWindow(this, m_pOwner->window());
  int result = exec();
  if (disableOwner && m_pOwner) m_pOwner->setEnabled(true);
  return result;
}

void CTrelmontWiz::showEvent(QShowEvent* event) {
  // As large as its largest page from the first display on (the wizard's layout knows the pages'
  // sizes only once it is shown); the sheet is not resized.
  setFixedSize(sizeHint());
  QWidget* ownerWindow = m_pOwner ? m_pOwner->window() : nullptr;
  if (ownerWindow && ownerWindow->isVisible()) CentreOver(this, ownerWindow);
  QWizard::showEvent(event);
}

void CTrelmontWiz::reject() {
  // Each displayed page stores its fields; no two pages store the same setting.
  for (CTrelmontWizPage* p : m_pages) p->Cancel();
  QWizard::reject();
}

void CTrelmontWiz::OnPageShown(int id) {
  if (id < 0 || id >= kWizardPageCount) return;
  CTrelmontWizPage* shown = m_pages[id];
  setWindowTitle(shown->caption());
  // The messages of a page are owned by the page on display.
  m_app.prompt().SetOwner(shown);
  shown->Activate();
  shown->FocusControl(shown->firstFieldId());
}

void CTrelmontWiz::OnHelp() {
  if (CTrelmontWizPage* shown = currentWizPage()) shown->Help();
}

void RunTrelmontWizard(CTrelmontApp& app, QWidget* owner) {
  CTrelmontWiz wizard(app, owner);
  wizard.RunModal();
}

}  // namespace tlm::ui
