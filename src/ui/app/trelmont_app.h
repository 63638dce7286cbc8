#pragma once
// CTrelmontApp: the desktop program's application object. It owns everything process-wide that
// the core is handed: the settings and their store, the log, the Qt prompt, the one CDirDiff.
//
// Start-up (InitInstance), in this order: the settings store under "Quenmarsh" is made; the log
// file is created afresh with its header (a failure is shown and start-up goes on); then the
// settings are read. RunMainWindow() makes the main dialog the main window and serves it until it
// ends; then its owner destroys the dialog (and with it the expert frame, whose pages store their
// values) and calls ExitInstance(), which writes the settings back and releases the CDirDiff. The
// program's exit code is 0. (The shell does this in RunTrelmont, ui/shell/program.h.)
//
// The application object sits below every window of the program: the pages, the wizard and the
// main dialog reach it; it reaches none of them (the main window is a plain QDialog here).

#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/log_file.h"
#include "platform/run_context.h"
#include "settings/app_settings.h"
#include "tree/dir_diff.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/qt_prompt.h"

class QDialog;
class QWidget;

namespace tlm::ui {

class CProgressDlg;

// What the start-up takes from the machine; a test replaces parts of it.
struct AppOptions {
  // The settings store; null means the QSettings store of this program.
  std::unique_ptr<SettingsStore> store;
  // Where the log goes; empty means beside the program (or the user's state folder).
  std::filesystem::path logPath;
  // How long the main dialog stays out of sight while the splash window shows.
  int appearDelayMs = 1000;
  // Whether the splash window shows at start.
  bool splash = true;
  // Shows a help topic in place of the help window (tests); returns whether it was shown.
  std::function<bool(QWidget* owner, int topic)> showHelp;
  // Called after each start-up step with its name ("store", "log", "settings"); for tests.
  std::function<void(const char*)> onStep;
  // The folder and file choosers; null means Qt's dialogs (tests hand in a scripted double).
  std::unique_ptr<FileDialogs> fileDialogs;
  // Opens a file with the desktop's default program; null means QDesktopServices (tests).
  std::function<bool(const QString& path)> openWithDesktop;
  // Called when a run's progress dialog has been created, before the run starts (tests).
  std::function<void(CProgressDlg&)> onProgressCreated;
};

class CTrelmontApp {
 public:
  explicit CTrelmontApp(AppOptions options = {});
  ~CTrelmontApp();
  CTrelmontApp(const CTrelmontApp&) = delete;
  CTrelmontApp& operator=(const CTrelmontApp&) = delete;

  // Store, log, settings (see above).
  void InitInstance();
  // Makes `mainDialog` the main window, calls `start` and serves the dialog until it ends.
  void RunMainWindow(QDialog& mainDialog, const std::function<void()>& start);
  // Writes the settings back and releases the CDirDiff; returns 0.
  int ExitInstance();

  AppSettings& settings() { return m_settings; }
  SettingsStore& store() { return *m_store; }
  LogFile& log() { return m_log; }
  QtPrompt& prompt() { return m_prompt; }
  RunContext& context() { return m_context; }
  FileDialogs& fileDialogs() { return *m_pFileDialogs; }
  // Opens `path` with the desktop's default program, never through a shell; false when no
  // program took it.
  bool OpenWithDesktop(const QString& path);
  // Tells the test hook that a run's progress dialog exists.
  void ProgressCreated(CProgressDlg& dialog);
  int appearDelayMs() const { return m_options.appearDelayMs; }
  bool splashEnabled() const { return m_options.splash; }

  // The one folder comparison object, made on first use; FreeDirDiff releases it.
  CDirDiff& GetDirDiff();
  void FreeDirDiff();

  // The running main dialog (null before and after its run).
  QDialog* mainWindow() const { return m_pMainWnd; }
  // Asks the main dialog to end (the cancel command); the expert frame's close uses it.
  void PostCancelToMainDialog();

  // Opens the help window at `topic`, owned by `owner`; shows "打开帮助失败。" when it cannot.
  void ShowHelp(QWidget* owner, int topic);
  // Closes the help window.
  void CloseHelp();

  // The contact line of the error-list dialog: two texts joined by ", ".
  std::string ContactLine() const;

  // The last choice of the wizard's first page (0 build, 1 apply); never stored.
  int m_nWizardChoice = 0;

 private:
  AppOptions m_options;
  std::unique_ptr<SettingsStore> m_store;
  QtPrompt m_prompt;
  LogFile m_log;
  RunContext m_context;
  AppSettings m_settings;
  std::string m_strContactName;
  std::string m_strContactCompany;
  std::unique_ptr<CDirDiff> m_pDirDiff;
  std::unique_ptr<FileDialogs> m_pFileDialogs;
  QDialog* m_pMainWnd = nullptr;
};

}  // namespace tlm::ui
