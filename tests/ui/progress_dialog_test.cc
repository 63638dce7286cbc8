// The progress dialogs: labels, cancel requests, the owner disabled for the run.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "support/scripted_prompt.h"
#include "tree/build_run.h"
#include "ui/app/progress_dialogs.h"
#include "ui/toolkit/dialog_template.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ui::CApplyProgressDlg;
using ui::CBuildProgressDlg;
using ui::Control;

// The control is dereferenced at once, so the id must belong to a label of this dialog.
QString LabelText(QWidget* dialog, int id) {
  return Control<QLabel>(dialog, id)->text();
}

TEST(ProgressText, FollowsTheFormulaWithItsWrap) {
  // 100 stays "100%", but values above it wrap: 150 gives "50%" and 200 gives "0%".
  const std::pair<int, const char*> cases[] = {
      {0, "0%"}, {10, "10%"}, {45, "45%"}, {99, "99%"}, {100, "100%"}, {150, "50%"}, {200, "0%"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(ui::CProgressDlg::PercentText(n, 0, 100), text) << n;
}

TEST(ProgressDialog, LabelsStartAtZeroAndFollowTheBars) {
  QWidget owner;
  owner.show();
  CBuildProgressDlg build;
  ASSERT_TRUE(build.Create(&owner));
  EXPECT_EQ(build.windowTitle(), "正在构造补丁文件");
  // The starting text " 0 %" has spaces that PercentText doesn't produce (it gives "0%"), so this
  // also shows that no percentage has been set yet.
  EXPECT_EQ(LabelText(&build, 1006), " 0 %");
  EXPECT_EQ(LabelText(&build, 1004), " 0 %");
  EXPECT_EQ(LabelText(&build, 1015), "");  // emptied at initialisation
  EXPECT_EQ(LabelText(&build, 1016), "");

  build.SetOverallPercent(45);
  build.SetFilePercent(100);
  // In the build dialog label 1006 and bar 1005 show the overall progress, label 1004 and bar 1003
  // that of the current file.
  EXPECT_EQ(LabelText(&build, 1006), "45%");
  EXPECT_EQ(Control<QProgressBar>(&build, 1005)->value(), 45);
  EXPECT_EQ(LabelText(&build, 1004), "100%");
  // Past 100 the label and the bar part ways: the label wraps to 50% while the bar stays at 100.
  build.SetFilePercent(150);
  EXPECT_EQ(LabelText(&build, 1004), "50%");
  EXPECT_EQ(Control<QProgressBar>(&build, 1003)->value(), 100);  // the bar keeps its range

  build.SetStatusText("正在比较文件......");
  build.SetFileName("/srv/new/a.txt");
  EXPECT_EQ(LabelText(&build, 1015), "正在比较文件......");
  EXPECT_EQ(LabelText(&build, 1016), "/srv/new/a.txt");

  CApplyProgressDlg apply;
  ASSERT_TRUE(apply.Create(nullptr));
  EXPECT_EQ(apply.windowTitle(), "应用补丁");
  EXPECT_EQ(LabelText(&apply, 1004), " 0 %");
  // Control ids have a meaning per dialog only: here 1004 is the overall label and 1005 the status
  // text, whereas in the build dialog 1004 belongs to the file and 1005 is a bar.
  apply.SetOverallPercent(45);
  apply.SetStatusText("正在应用补丁文件......");
  EXPECT_EQ(LabelText(&apply, 1004), "45%");
  EXPECT_EQ(LabelText(&apply, 1005), "正在应用补丁文件......");

  // The second constructor argument selects the caption, so a build dialog can carry the title of
  // the apply dialog.
  CBuildProgressDlg captioned(nullptr, 114);
  captioned.Create(nullptr);
  EXPECT_EQ(captioned.windowTitle(), "应用补丁");
}

TEST(ProgressDialog, EveryCancelGestureOnlySetsOneRequestPerPoll) {
  const std::vector<std::pair<const char*, std::function<void(QDialog&)>>> gestures = {
      {"Cancel button", [](QDialog& d) { Control<QPushButton>(&d, 2)->click(); }},
      {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"Enter", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }},
      {"close box", [](QDialog& d) { d.close(); }},
  };
  for (const auto& [name, gesture] : gestures) {
    SCOPED_TRACE(name);
    // A new dialog for each gesture, so that a request left over from one can't satisfy the next.
    CBuildProgressDlg dialog;
    dialog.Create(nullptr);
    EXPECT_FALSE(dialog.CancelRequested());
    gesture(dialog);
    gesture(dialog);  // twice between two polls
    EXPECT_TRUE(dialog.isVisible()) << "the dialog never closes itself";
    // Reading the request also clears it: after two gestures the first poll returns true and the
    // second false. A caller must therefore act on the first true, as asking again loses it.
    EXPECT_TRUE(dialog.CancelRequested());
    EXPECT_FALSE(dialog.CancelRequested());
  }
}

TEST(ProgressDialog, OwnsTheRunsBoxesWhileItExists) {
  QWidget page;
  // Declared outside the block so that the prompt outlives the dialog, which changes the prompt's
  // progress owner again when it is destroyed.
  ui::QtPrompt prompt;
  prompt.SetOwner(&page);
  {
    CApplyProgressDlg dialog(&prompt);
    dialog.Create(&page);
    // Only the progress owner moves to the dialog; boxes meant for the main window keep the page.
    // Once the dialog is gone, progress boxes fall back to the page as well.
    EXPECT_EQ(prompt.OwnerFor(PromptOwner::kProgress), &dialog);
    EXPECT_EQ(prompt.OwnerFor(PromptOwner::kMainWindow), &page);
  }
  EXPECT_EQ(prompt.OwnerFor(PromptOwner::kProgress), &page);
}

// A real build through the dialog: the owner window is disabled while the dialog exists and
// enabled again when it goes, whether the run succeeded, failed or was cancelled.
TEST(ProgressDialog, OwnerIsDisabledForTheRunAndEnabledAfterSuccessFailureAndCancel) {
  enum Outcome { kSuccess, kFailure, kCancel };
  for (Outcome outcome : {kSuccess, kFailure, kCancel}) {
    SCOPED_TRACE(outcome);
    TempFolder tmp;
    tmp.Write("old/a.txt", "old text\n");
    tmp.Write("new/a.txt", "new text, somewhat longer\n");
    tmp.Write("new/b.txt", "only new\n");
    std::filesystem::create_directories(tmp / "out");
    PatchProject project;
    project.m_strOldFolder = (tmp / "old").string();
    project.m_strNewFolder = (tmp / "new").string();
    project.m_strDefaultFolder = project.m_strOldFolder;
    project.m_strPatchFile = (tmp / "out/fix.tlm").string();
    ASSERT_FALSE(CheckBuildSettings(project));
    // Removed after the settings check has passed, so the failure arises in the run itself and not
    // in the check before it.
    if (outcome == kFailure) std::filesystem::remove_all(tmp / "out");  // nowhere to write

    ScriptedPrompt prompt;
    // The cancel request leads to a question, and this answer confirms it. In the other two
    // outcomes the answer is prepared but no cancel is requested.
    prompt.SetAnswer(QuestionId::kCancelBuild, true);
    LogFile log;
    RunContext ctx{prompt, log};
    CDirDiff dirDiff(ctx);

    QWidget frame;
    // The dialog is given the inner sheet as its owner, yet the enclosing top-level frame is what
    // must become disabled.
    auto* sheet = new QWidget(&frame);
    frame.show();
    bool disabledDuringRun = false;
    BuildOutcome result;
    {
      CBuildProgressDlg dialog;
      ASSERT_TRUE(dialog.Create(sheet));
      // Sampled before the run starts, because creating the dialog is what disables the owner.
      disabledDuringRun = !frame.isEnabled();
      // Clicked ahead of the run: the request stays pending in the dialog until RunBuild polls for
      // it.
      if (outcome == kCancel) Control<QPushButton>(&dialog, 2)->click();
      result = RunBuild(project, dirDiff, ctx, dialog);
      // RunBuild has returned but the dialog still exists. Enabling the owner is tied to the
      // dialog's destruction, not to the end of the run.
      EXPECT_FALSE(frame.isEnabled()) << "still disabled while the result shows";
    }
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(frame.isEnabled());
    // The result is 1 for success, 0 for failure and -1 for a confirmed cancel.
    EXPECT_EQ(result.result, outcome == kSuccess ? 1 : outcome == kFailure ? 0 : -1);
  }
}

TEST(ProgressDialog, AnOwnerThatWasAlreadyDisabledStaysDisabled) {
  QWidget frame;
  frame.setEnabled(false);
  {
    CApplyProgressDlg dialog;
    dialog.Create(&frame);
  }
  // The dialog has to restore the state it found; enabling the owner unconditionally on
  // destruction would fail here.
  EXPECT_FALSE(frame.isEnabled());
}

}  // namespace
}  // namespace tlm::test
