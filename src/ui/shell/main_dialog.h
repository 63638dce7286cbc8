#pragma once
// CTrelmontDlg: the main dialog (dialog 102, "Trelmont 1.3"), the program's only window at start.
// It chooses the front end (expert mode or the wizard) and offers About, Help and Exit. Its end
// ends the program (CTrelmontApp::Run).
//
// Start() prepares it: the picture, the icon and the splash window, then it stays out of sight
// while the splash shows and appears centred on the screen after the application's appear delay
// (a one-shot timer; the dialog is not moved off-screen). Enter answers the default button Exit;
// Esc and the close box end the dialog as Exit does; F1 asks for help topic 5; Alt+E and Alt+W are
// the access keys of the two mode buttons.

#include <QDialog>
#include <QPointer>
#include <memory>

#include "ui/toolkit/dialog_template.h"

namespace tlm::ui {

class CTrelmontApp;
class CExpertModePropFrame;

// Control ids of dialog 102.
enum MainDialogId {
  kIdExpertMode = 1000,
  kIdWizard = 1001,
  kIdAbout = 57671,
  kIdHelp = 57670,
  kIdExit = 1,
  kIdMainPicture = 1039,
};

const DialogTemplate& MainDialogTemplate();

class CTrelmontDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTrelmontDlg(CTrelmontApp& app, QWidget* parent = nullptr);
  ~CTrelmontDlg() override;

  // Initialisation and the delayed appearance. With a start file (a project or a patch named on
  // the command line, what the desktop entry passes on a double click) the dialog stays hidden
  // and expert mode opens at once: a project ("*.tlj") loaded on the build page, any other file
  // as the apply page's patch. A file that cannot be read is reported and the program starts as
  // without one.
  void Start(const QString& startFile = QString());

  CTrelmontApp& app() { return m_app; }
  // The expert frame, once expert mode has been chosen.
  CExpertModePropFrame* expertFrame() const { return m_pExpertFrame.get(); }

  // The commands of the dialog's buttons.
  void OnExpertMode();
  void OnWizard();
  void OnAbout();
  void OnHelp();
  void OnExit();

 protected:
  // Makes the expert frame; null when it cannot be made. A test overrides it.
  virtual std::unique_ptr<CExpertModePropFrame> MakeExpertFrame();

 private:
  void Appear();
  // Expert mode with `path` open; false when the file cannot be read.
  bool OpenStartFile(const QString& path);

  CTrelmontApp& m_app;
  std::unique_ptr<CExpertModePropFrame> m_pExpertFrame;
  bool m_bAppeared = false;
  bool m_bEnded = false;
};

}  // namespace tlm::ui
