// Builds and applies through the wizard on temporary folders, with the files on disk checked
// afterwards; failed and cancelled runs, which close the wizard all the same; a self-extracting
// patch offered for starting.

#include <sys/stat.h>

#include <QPushButton>
#include <filesystem>

#include "ui/app/progress_dialogs.h"
#include "wizard_fixture.h"

namespace tlm::test {
namespace {

namespace fs = std::filesystem;

class WizardRunTest : public WizardTest {
 protected:
  fs::path oldDir = tmp / "old";
  fs::path newDir = tmp / "new";
  fs::path patch = tmp / "out" / "fix.tlm";
  // Whether the wizard was disabled while the progress dialog was up.
  bool sheetDisabledDuringRun = false;
  bool progressSeen = false;
  bool cancelRun = false;

  void SetUp() override {
    ui::AppOptions options;
    options.onProgressCreated = [this](ui::CProgressDlg& progress) {
      progressSeen = true;
      sheetDisabledDuringRun = wizard && !wizard->isEnabled();
      if (cancelRun) {
        if (auto* cancel = ui::Control<QPushButton>(&progress, 2)) cancel->click();
      }
    };
    app = MakeApp(std::move(options));
    tmp.Write("old/keep.txt", "the same in both\n");
    tmp.Write("old/change.txt", "version one of this file, with some text to keep\n");
    tmp.Write("old/gone.txt", "only in the old folder\n");
    tmp.Write("new/keep.txt", "the same in both\n");
    tmp.Write("new/change.txt", "version two of this file, with some text to keep\n");
    tmp.Write("new/sub/added.txt", "a file of the new version\n");
    fs::create_directories(patch.parent_path());
  }

  // Walks the build pages and presses Finish; the result dialogs are closed as they come.
  std::vector<ModalCloser::Seen> Build(const std::string& oldFolder, const std::string& patchFile) {
    Open();
    ToPage4(oldFolder, newDir.string());
    SetChecked(ui::kIdSelfExtract, false);
    Type(ui::kIdPatchFile, patchFile);
    Type(ui::kIdDialogText, "请先关闭程序");
    ModalCloser closer(wizard.get());
    Press(QWizard::FinishButton);
    return closer.seen;
  }
  std::vector<ModalCloser::Seen> Apply(const std::string& folder, const std::string& patchFile,
                                       bool backup) {
    Open();
    ToPage6(folder);
    Type(ui::kIdApplyPatchFile, patchFile);
    SetChecked(ui::kIdBackup, backup);
    Type(ui::kIdBackupExt, "orig");
    ModalCloser closer(wizard.get());
    Press(QWizard::FinishButton);
    return closer.seen;
  }
  void CopyOldTo(const fs::path& target) { fs::copy(oldDir, target, fs::copy_options::recursive); }
};

TEST_F(WizardRunTest, ABuildAndAnApplyThroughTheWizardTurnTheOldFolderIntoTheNewOne) {
  AppSettings& s = app->settings();
  s.m_nDefaultEqualsNew = 0;  // a run that opens no project writes back what it found
  auto seen = Build(oldDir.string(), patch.string());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "dialog141");
  EXPECT_EQ(seen[0].message, "恭喜，补丁文件：" + patch.string() + " 已经被成功地创建！");
  EXPECT_TRUE(progressSeen);
  EXPECT_TRUE(sheetDisabledDuringRun);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  ASSERT_TRUE(fs::exists(patch));
  EXPECT_EQ(s.m_strPatchFile, patch.string());
  EXPECT_EQ(s.m_strOldFolder, oldDir.string());
  EXPECT_EQ(s.m_strNewFolder, newDir.string());
  EXPECT_EQ(s.m_strDefaultFolder, oldDir.string());
  EXPECT_EQ(s.m_nSelfExtract, 0u);
  EXPECT_EQ(s.m_strDialogText, "请先关闭程序");
  EXPECT_EQ(s.m_nDefaultEqualsNew, 0u);

  const fs::path target = tmp / "target";
  CopyOldTo(target);
  seen = Apply(target.string(), patch.string(), true);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "dialog141");
  EXPECT_EQ(seen[0].message, "恭喜，补丁文件：" + patch.string() + " 被成功应用于你的系统中。");
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(ReadText(target / "change.txt"), ReadText(newDir / "change.txt"));
  EXPECT_EQ(ReadText(target / "sub/added.txt"), ReadText(newDir / "sub/added.txt"));
  EXPECT_EQ(ReadText(target / "keep.txt"), ReadText(newDir / "keep.txt"));
  EXPECT_EQ(ReadText(target / "change.orig"), ReadText(oldDir / "change.txt"));
  EXPECT_EQ(s.m_strApplyFolder, target.string());
  EXPECT_EQ(s.m_strApplyPatchFile, patch.string());
  EXPECT_EQ(s.m_nBackup, 1u);
  EXPECT_EQ(s.m_strBackupExt, "orig");
}

TEST_F(WizardRunTest, AFailedBuildShowsTheFailureDialogClosesAndStoresOnlyTheDialogText) {
  AppSettings& s = app->settings();
  s.m_strPatchFile = "/was/fix.tlm";
  auto seen = Build((tmp / "missing").string(), patch.string());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "dialog20086");
  EXPECT_FALSE(seen[0].message.empty());
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_FALSE(fs::exists(patch));
  EXPECT_EQ(s.m_strPatchFile, "/was/fix.tlm");
  EXPECT_EQ(s.m_strOldFolder, (tmp / "missing").string());  // stored by page 2's Next
  EXPECT_EQ(s.m_strDialogText, "请先关闭程序");
}

TEST_F(WizardRunTest, ACancelledBuildShowsNothingAndClosesTheWizard) {
  cancelRun = true;
  recorder.answers = {true};  // yes, stop the build
  auto seen = Build(oldDir.string(), patch.string());
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_FALSE(fs::exists(patch));
  EXPECT_EQ(app->settings().m_strPatchFile, "");
}

TEST_F(WizardRunTest, FailedAndCancelledAppliesCloseTheWizardAndStoreTheApplySettings) {
  Build(oldDir.string(), patch.string());
  ASSERT_TRUE(fs::exists(patch));

  // The pre-check finds a changed file: the error list, nothing changed on disk.
  const fs::path target = tmp / "target";
  CopyOldTo(target);
  tmp.Write("target/change.txt", "edited by the user\n");
  auto seen = Apply(target.string(), patch.string(), false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "dialog201");
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(ReadText(target / "change.txt"), "edited by the user\n");
  EXPECT_EQ(app->settings().m_strApplyPatchFile, patch.string());

  // Cancelled in the progress window: nothing shown, closed.
  const fs::path second = tmp / "second";
  CopyOldTo(second);
  cancelRun = true;
  recorder.answers = {true};
  app->settings().m_strApplyPatchFile.clear();
  seen = Apply(second.string(), patch.string(), false);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(app->settings().m_strApplyPatchFile, patch.string());
}

TEST_F(WizardRunTest, APatchThatCannotBeOpenedKeepsPageSixForAnotherName) {
  const fs::path target = tmp / "target";
  CopyOldTo(target);
  auto seen = Apply(target.string(), (tmp / "none.tlm").string(), false);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(wizard->isVisible());
  EXPECT_EQ(PageNumber(), 6);
  ASSERT_FALSE(recorder.boxes.empty());
  EXPECT_EQ(ui::S(recorder.boxes.back().text), "打开补丁文件出现错误！");
  EXPECT_EQ(ui::S(recorder.boxes.back().caption), "Trelmont 错误！");
  EXPECT_EQ(app->settings().m_strApplyPatchFile, "");
}

TEST_F(WizardRunTest, ASelfExtractingPatchIsOfferedForStartingWithTheFolderAsItsArgument) {
  const fs::path target = tmp / "target";
  fs::create_directories(target);
  // A program that notes the argument it was started with.
  const fs::path program =
      tmp.Write("dl/FIX.EXE", "#!/bin/sh\nprintf '%s' \"$1\" > \"$1/started.txt\"\n");
  ::chmod(program.c_str(), 0755);

  recorder.answers = {false};
  Apply(target.string(), program.string(), true);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(ui::S(recorder.boxes[0].text),
            "你正在应用的 Trelmont 文件是一个自释放可执行文件，\n你想执行它吗？");
  EXPECT_EQ(ui::S(recorder.boxes[0].caption), "Trelmont 问题");
  EXPECT_EQ(recorder.boxes[0].buttons, ui::BoxRequest::kYesNo);
  EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::Question);
  // No: page 6 stays and nothing is stored.
  EXPECT_TRUE(wizard->isVisible());
  EXPECT_EQ(PageNumber(), 6);
  EXPECT_EQ(app->settings().m_strApplyPatchFile, "");
  EXPECT_EQ(app->settings().m_nBackup, 0u);

  recorder.answers = {true};
  Press(QWizard::FinishButton);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(app->settings().m_strApplyPatchFile, program.string());
  EXPECT_EQ(app->settings().m_nBackup, 1u);
  EXPECT_EQ(app->settings().m_strBackupExt, "orig");
  EXPECT_FALSE(progressSeen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(target / "started.txt"); }, 5000));
  EXPECT_EQ(ReadText(target / "started.txt"), target.string());
}

}  // namespace
}  // namespace tlm::test
