// Builds one patch the way the desktop program does: the build progress dialog (on the offscreen
// platform) is the run's ProgressSink and the Qt prompt owns its boxes. Prints the seconds the
// run took (check, RunBuild) on stdout.
//   gui_build_overhead OLD NEW PATCH

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "platform/log_file.h"
#include "tree/build_run.h"
#include "ui/shell/progress_dialogs.h"
#include "ui/toolkit/qt_prompt.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: gui_build_overhead OLD NEW PATCH\n");
    return 2;
  }
  tlm::ui::QtPrompt prompt;
  tlm::LogFile log;
  tlm::RunContext ctx{prompt, log};
  tlm::CDirDiff dirDiff(ctx);
  tlm::PatchProject project;
  project.m_strOldFolder = argv[1];
  project.m_strNewFolder = argv[2];
  project.m_strDefaultFolder = argv[1];
  project.m_strPatchFile = argv[3];

  QWidget frame;  // the expert frame the dialog disables for the run
  frame.resize(500, 400);
  frame.show();
  QElapsedTimer clock;
  clock.start();
  if (auto problem = tlm::CheckBuildSettings(project)) {
    std::fprintf(stderr, "%s\n", problem->text.c_str());
    return 1;
  }
  tlm::BuildOutcome outcome;
  {
    tlm::ui::CBuildProgressDlg dialog(&prompt);
    if (!dialog.Create(&frame)) return 1;
    outcome = tlm::RunBuild(project, dirDiff, ctx, dialog);
  }
  double seconds = clock.nsecsElapsed() / 1e9;
  if (outcome.result != 1) {
    std::fprintf(stderr, "build failed: %s\n", outcome.text.c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
