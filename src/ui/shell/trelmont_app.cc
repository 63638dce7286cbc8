#include "ui/shell/trelmont_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <ctime>

#include "ui/help/help_window.h"
#include "ui/shell/main_dialog.h"
#include "ui/shell/ui_strings.h"
#include "ui/toolkit/qt_settings_store.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {

CTrelmontApp::CTrelmontApp(AppOptions options)
    : m_options(std::move(options)), m_context{m_prompt, m_log} {}

CTrelmontApp::~CTrelmontApp() = default;

void CTrelmontApp::InitInstance() {
  auto step = [this](const char* name) {
    if (m_options.onStep) m_options.onStep(name);
  };
  // The settings live under the organisation "Quenmarsh".
  m_store = m_options.store ? std::move(m_options.store)
                            : std::make_unique<QtSettingsStore>(ProgramName());
  step("store");

  // The log exists before any setting is read.
  std::filesystem::path logPath = m_options.logPath;
  if (logPath.empty()) {
    logPath = ChooseLogFilePath(std::filesystem::path(S(QCoreApplication::applicationDirPath())));
  }
  m_log = LogFile(logPath, &m_prompt);
  m_log.Create(std::time(nullptr));
  step("log");

  m_settings = LoadSettings(*m_store);
  m_log.SetEnabled(m_settings.m_nLogFile != 0);
  m_context.workers = m_settings.m_nWorkers;
  // The contact line of the error-list dialog: read only, never written back.
  m_strContactName =
      m_store->ReadText(kContactNameSetting).value_or(std::string(kDefaultContactName));
  m_strContactCompany =
      m_store->ReadText(kContactCompanySetting).value_or(std::string(kDefaultContactCompany));
  step("settings");
}

int CTrelmontApp::Run() {
  // The program ends when the main dialog ends, not when its last window closes: the main dialog
  // is hidden for good once expert mode is chosen.
  QApplication::setQuitOnLastWindowClosed(false);
  {
    CTrelmontDlg dialog(*this);
    m_pMainWnd = &dialog;
    m_prompt.SetOwner(&dialog);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.Start();
    loop.exec(QEventLoop::DialogExec);
    m_pMainWnd = nullptr;
    // Destroying the dialog destroys the expert frame; its pages store their values first.
  }
  return ExitInstance();
}

int CTrelmontApp::ExitInstance() {
  if (m_store) (void)SaveSettings(m_settings, *m_store);  // a value that cannot be written is lost
  FreeDirDiff();
  return 0;
}

CDirDiff& CTrelmontApp::GetDirDiff() {
  if (!m_pDirDiff) m_pDirDiff = std::make_unique<CDirDiff>(m_context);
  return *m_pDirDiff;
}

void CTrelmontApp::FreeDirDiff() {
  m_pDirDiff.reset();
}

void CTrelmontApp::PostCancelToMainDialog() {
  if (!m_pMainWnd) return;
  QMetaObject::invokeMethod(m_pMainWnd, &QDialog::reject, Qt::QueuedConnection);
}

void CTrelmontApp::ShowHelp(QWidget* owner, int topic) {
  bool shown = false;
  if (m_options.showHelp) {
    shown = m_options.showHelp(owner, topic);
  } else {
    shown = ShowHelpTopic(owner, topic);
  }
  if (shown) return;
  PromptOwnerScope scope(m_prompt, owner);
  m_prompt.Message(kHelpFailed, kAppTitle, PromptIcon::kWarning, PromptOwner::kMainWindow);
}

void CTrelmontApp::CloseHelp() {
  tlm::ui::CloseHelp();
}

std::string CTrelmontApp::ContactLine() const {
  return m_strContactName + ", " + m_strContactCompany;
}

}  // namespace tlm::ui
