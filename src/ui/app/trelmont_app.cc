#include "ui/app/trelmont_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QMetaObject>
#include <QUrl>
#include <ctime>

#include "ui/help/help_window.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/qt_settings_store.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/ui_text.h"

namespace tlm::ui {

CTrelmontApp::CTrelmontApp(AppOptions options)
    : m_options(std::move(options)), m_context{m_prompt, m_log} {
  m_pFileDialogs =
      m_options.fileDialogs ? std::move(m_options.fileDialogs) : std::make_unique<QtFileDialogs>();
}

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

void CTrelmontApp::RunMainWindow(QDialog& mainDialog, const std::function<void()>& start) {
  // The program ends when the main dialog ends, not when its last window closes: the main dialog
  // is hidden for good once expert mode is chosen.
  QApplication::setQuitOnLastWindowClosed(false);
  m_pMainWnd = &mainDialog;
  m_prompt.SetOwner(&mainDialog);
  QEventLoop loop;
  bool ended = false;
  QObject::connect(&mainDialog, &QDialog::finished, &loop, [&] {
    ended = true;
    loop.quit();
  });
  if (start) start();
  if (!ended) loop.exec(QEventLoop::DialogExec);
  m_pMainWnd = nullptr;
}

bool CTrelmontApp::OpenWithDesktop(const QString& path) {
  if (m_options.openWithDesktop) return m_options.openWithDesktop(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CTrelmontApp::ProgressCreated(CProgressDlg& dialog) {
  if (m_options.onProgressCreated) m_options.onProgressCreated(dialog);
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
