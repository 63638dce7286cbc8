#pragma once
// The progress dialogs of the long runs: CBuildProgressDlg (dialog 103) and CApplyProgressDlg
// (dialog 113). Each is the run's ProgressSink and the owner of the boxes the run shows while it
// is up.
//
// Create(parent) disables the window that owns the dialog (the top-level window of `parent`: the
// expert frame, the wizard sheet) when it was enabled, and shows the dialog modeless above it; the
// owner is enabled again when the dialog goes (DestroyWindow or destruction), whatever the run's
// outcome. Creators destroy the dialog only after the run's result has been shown.
//
// Percentages and cancel polls keep the program alive: they pump the pending events first
// (QCoreApplication::processEvents), at most once per kPumpIntervalMs so that the run's many calls
// cost next to nothing; the first call always pumps. Setting a text does not pump: a new text
// shows at the next pump. Cancel, Esc, Enter (Cancel is the default button) and the close box
// only set the cancel request; the dialog never closes itself. CancelRequested() reports a
// request once and clears it.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include "platform/progress_sink.h"

class QLabel;
class QProgressBar;

namespace tlm::ui {

class QtPrompt;

inline constexpr int kPumpIntervalMs = 40;

class CProgressDlg : public QDialog, public ProgressSink {
  Q_OBJECT

 public:
  ~CProgressDlg() override;

  // Disables the owner, shows the dialog. False when it cannot be made (the owner is enabled
  // again then, and the run must not start).
  bool Create(QWidget* parent);
  // Enables the owner again (when this dialog disabled it) and closes the window.
  void DestroyWindow();

  bool CancelRequested() override;

  // The percentage label's text for bar position n within lower..upper: the fraction dropped,
  // taken modulo 100 unless it is 100 ("45%", "100%", 150 -> "50%").
  static QString PercentText(int n, int lower, int upper);

  QWidget* owner() const { return m_pOwner; }
  bool cancelRequestPending() const { return m_bCancelRequest; }

 protected:
  CProgressDlg(int resourceId, int captionId, QtPrompt* prompt);

  // Sets the bar to n (kept within its range) after a pump and rewrites its label when the text
  // changes; `shown` is the position last shown. Returns the bar's previous position.
  int SetBar(QProgressBar* bar, QLabel* label, int& shown, int n);
  static constexpr int kNotShown = -0x7fffffff;
  // Pumps pending events when the pump interval has passed (or on the first call).
  void Pump();
  // Writes a label only when its text changes.
  static void SetLabel(QLabel* label, const QString& text);

  void reject() override;  // Esc, the close box: a cancel request
  void accept() override;  // OK does nothing
  void closeEvent(QCloseEvent* event) override;

  int m_nLower = 0;
  int m_nUpper = 100;
  int m_nStep = 10;

 private:
  QString m_strCaption;
  QtPrompt* m_pPrompt;
  bool m_bCancelRequest = false;
  QPointer<QWidget> m_pOwner;
  bool m_bDisabledOwner = false;
  bool m_bCreated = false;
  QElapsedTimer m_pumpClock;
};

class CBuildProgressDlg : public CProgressDlg {
  Q_OBJECT

 public:
  // `captionId` 0 means string 104 "正在构造补丁文件". `prompt`, when given, owns its boxes to
  // this dialog while it exists.
  explicit CBuildProgressDlg(QtPrompt* prompt = nullptr, int captionId = 0);

  void SetStatusText(std::string_view text) override;
  void SetFileName(std::string_view name) override;
  void SetOverallPercent(int percent) override;
  void SetFilePercent(int percent) override;

 private:
  void ShowTexts();
  QString m_strStatus;
  QString m_strFile;
  QLabel* m_pStatus;
  QLabel* m_pFile;
  QProgressBar* m_pOverallBar;
  QLabel* m_pOverallLabel;
  QProgressBar* m_pFileBar;
  QLabel* m_pFileLabel;
  int m_nOverallShown = kNotShown;
  int m_nFileShown = kNotShown;
};

class CApplyProgressDlg : public CProgressDlg {
  Q_OBJECT

 public:
  // `captionId` 0 means string 114 "应用补丁".
  explicit CApplyProgressDlg(QtPrompt* prompt = nullptr, int captionId = 0);

  void SetStatusText(std::string_view text) override;
  void SetFileName(std::string_view) override {}
  void SetOverallPercent(int percent) override;
  void SetFilePercent(int) override {}

 private:
  QLabel* m_pStatus;
  QProgressBar* m_pBar;
  QLabel* m_pLabel;
  int m_nShown = kNotShown;
};

}  // namespace tlm::ui
