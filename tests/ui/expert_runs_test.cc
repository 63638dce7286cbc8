// Builds and applies through the expert pages on folders of the test's own, with the files on
// disk checked afterwards; cancelling; the pre-check's error list; the apply page's own rules; a
// project or patch named on the command line.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "expert_fixture.h"
#include "ui/app/progress_dialogs.h"
#include "ui/shell/main_dialog.h"
#include "ui/shell/program.h"

namespace tlm::test {
namespace {

namespace fs = std::filesystem;

// Builds a patch from an old and a new folder, applies it to a copy of the old one and compares
// the files that result. MakeFolders has to run first, then PressBuild, then PressApply, since
// each works on what the one before left under tmp. Tests that watch or cancel a run make the
// application themselves with an onProgressCreated hook, because Open passes no options. The
// start-file tests go another way and run the whole program loop with a file name.
class ExpertRunsTest : public ExpertTest {
 protected:
  fs::path oldDir() const { return tmp / "old"; }
  fs::path newDir() const { return tmp / "new"; }
  fs::path target() const { return tmp / "target"; }
  fs::path patch() const { return tmp / "fix.tlm"; }
  // Both versions share 3000 bytes and differ in the tail, 3008 bytes against 3016, so a.txt
  // changes in content and in size.
  std::string oldA = std::string(3000, 'a') + "old tail";
  std::string newA = std::string(3000, 'a') + "new tail, longer";

  // Gives a build one file of each kind: a.txt changed, sub/b.txt equal, gone.txt missing from the
  // new folder and c.txt added there. Call it once per test, as the copy throws when the files
  // already exist in the target.
  void MakeFolders() {
    tmp.Write("old/a.txt", oldA);
    tmp.Write("old/sub/b.txt", "same");
    tmp.Write("old/gone.txt", "to be removed");
    tmp.Write("new/a.txt", newA);
    tmp.Write("new/sub/b.txt", "same");
    tmp.Write("new/c.txt", "a new file");
    // The copy comes after the old files are written: the target must match the old folder, or the
    // apply's pre-check refuses it.
    fs::copy(oldDir(), target(), fs::copy_options::recursive);
  }

  // Fills the build page for the folders above and presses Build.
  void PressBuild() {
    Put(build(), 1000, oldDir().string());
    Put(build(), 1001, newDir().string());
    Put(build(), 1008, oldDir().string());
    Put(build(), 1004, patch().string());
    ui::Control<QCheckBox>(build(), 1011)->setChecked(false);
    // The click returns when the run is over, including its success dialog. A caller that expects
    // success must therefore wrap PressBuild in WithModal; a build cancelled with Yes opens no
    // dialog and is called plainly.
    Click(build(), 1005);
  }
  // Fills the apply page and starts the run on the target folder. The page is shown first because
  // showing it can fill empty fields from the build page's values; the texts put in afterwards are
  // the ones that count.
  void PressApply(const fs::path& patchFile, bool backup = false) {
    ShowApplyPage();
    ui::Control<QCheckBox>(apply(), 1011)->setChecked(backup);
    Put(apply(), 1007, target().string());
    Put(apply(), 1004, patchFile.string());
    Click(apply(), 1006);
  }
};

// Makes options that press the progress dialog's button 2 as soon as the dialog exists, which
// raises the cancel question answered from recorder.answers. The options are needed before there
// is a frame, so the hook gets the address of a pointer the caller fills in later and reads it at
// each run. That pointer and frameDisabled must outlive the application, since the hook refers to
// both.
ui::AppOptions CancellingOptions(bool& frameDisabled, QWidget** frame) {
  ui::AppOptions options;
  options.onProgressCreated = [&frameDisabled, frame](ui::CProgressDlg& progress) {
    frameDisabled = *frame && !(*frame)->isEnabled();
    ui::Control<QPushButton>(&progress, 2)->click();
  };
  return options;
}

TEST_F(ExpertRunsTest, ABuildAndAnApplyThroughThePagesUpdateTheFolder) {
  MakeFolders();
  bool disabledDuringRun = false;
  ui::AppOptions options;
  options.onProgressCreated = [&](ui::CProgressDlg& progress) {
    disabledDuringRun = !progress.owner()->isEnabled();
  };
  app = MakeApp(std::move(options));
  frame = ui::CExpertModePropFrame::Create(*app, ui::LoadUiString(ui::kStrFrameCaption));
  frame->show();
  // The file is named by its path in the old folder, yet the apply removes gone.txt from the
  // target: the name carries over relative to the folder.
  app->GetDirDiff().AddDeleteName((oldDir() / "gone.txt").string());

  WithModal([&] { PressBuild(); },
            [&](QWidget* dialog) {
              EXPECT_EQ(dialog->windowTitle(), "Trelmont 补丁文件操作成功！");
              EXPECT_EQ(ui::Control<QLabel>(dialog, 1037)->text().toStdString(),
                        "恭喜，补丁文件：" + patch().string() + " 已经被成功地创建！");
              EXPECT_FALSE(frame->isEnabled()) << "the frame waits for the result";
              Click(dialog, 1);
            });
  EXPECT_TRUE(disabledDuringRun);
  EXPECT_TRUE(frame->isEnabled());
  ASSERT_TRUE(fs::exists(patch()));
  EXPECT_FALSE(fs::exists(tmp / "fix.~tlm"));
  EXPECT_EQ(app->settings().m_strDefaultFolder, oldDir().string());

  PressApply(patch(), true);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "恭喜，Trelmont 文件已经成功地应用于你的系统！");
  EXPECT_EQ(recorder.boxes[0].caption, "Trelmont 应用");
  EXPECT_EQ(ReadText(target() / "a.txt"), newA);
  EXPECT_EQ(ReadText(target() / "c.txt"), "a new file");
  EXPECT_FALSE(fs::exists(target() / "gone.txt"));
  // The backup replaces the extension: a.txt is kept as a.bak, not as a.txt.bak.
  EXPECT_TRUE(ReadText(target() / "a.bak") == oldA) << "the backup holds the old file";
  EXPECT_TRUE(frame->isEnabled());
}

TEST_F(ExpertRunsTest, CancelThenNoGoesOnAndCancelThenYesEndsTheRun) {
  MakeFolders();
  bool frameDisabled = false;
  QWidget* frameWidget = nullptr;
  app = MakeApp(CancellingOptions(frameDisabled, &frameWidget));
  frame = ui::CExpertModePropFrame::Create(*app, ui::LoadUiString(ui::kStrFrameCaption));
  frameWidget = frame.get();
  frame->show();

  // Build: No goes on to the success dialog.
  recorder.answers = {false};
  WithModal([&] { PressBuild(); }, [&](QWidget* dialog) { Click(dialog, 1); });
  EXPECT_TRUE(frameDisabled);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_TRUE(
      recorder.boxes[0].text.startsWith(QString::fromUtf8("如果你取消了 Trelmont 补丁构造进程")));
  EXPECT_EQ(recorder.boxes[0].caption, "");
  ASSERT_TRUE(fs::exists(patch()));

  // Apply: Yes ends with the failure message; nothing was changed.
  recorder.boxes.clear();
  recorder.answers = {true};
  PressApply(patch());
  // The first box is the cancel question, the second the failure message. A cancelled apply thus
  // reports itself, while the cancelled build further down shows the question alone.
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_TRUE(recorder.boxes[0].text.startsWith(
      QString::fromUtf8("如果你取消了 Trelmont 补丁工具应用进程")));
  EXPECT_EQ(recorder.boxes[1].text, "应用补丁文件时发生错误。");
  EXPECT_EQ(recorder.boxes[1].caption, "Trelmont 应用");
  EXPECT_EQ(ReadText(target() / "a.txt"), oldA);

  // Build: Yes ends without a message and leaves no patch.
  fs::remove(patch());
  recorder.boxes.clear();
  recorder.answers = {true};
  frame->sheet()->setCurrentIndex(0);
  // No dialog may open here, so WithModal, which fails when none appears, is left out.
  PressBuild();
  EXPECT_EQ(recorder.boxes.size(), 1u);
  EXPECT_FALSE(fs::exists(patch()));
  EXPECT_FALSE(fs::exists(tmp / "fix.~tlm"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(frame->isEnabled());
}

TEST_F(ExpertRunsTest, PreCheckProblemsShowTheErrorListWithTheContactLine) {
  MakeFolders();
  Open();
  WithModal([&] { PressBuild(); }, [&](QWidget* dialog) { Click(dialog, 1); });
  // The change comes after the build, so the patch still expects the old a.txt and the target no
  // longer matches it.
  tmp.Write("target/a.txt", "changed by the user");
  WithModal([&] { PressApply(patch()); },
            [&](QWidget* dialog) {
              EXPECT_EQ(dialog->windowTitle(), "Trelmont 错误");
              EXPECT_GE(ui::Control<QListWidget>(dialog, 202)->count(), 1);
              EXPECT_EQ(ui::Control<QLabel>(dialog, 1008)->text(), "补丁的发布者, 发布补丁的单位");
              Click(dialog, 1);
            });
  EXPECT_EQ(ReadText(target() / "a.txt"), "changed by the user");
  // Nothing in the target stands in the way of c.txt, so its absence shows that one mismatched
  // file stops the whole apply and not just its own update.
  EXPECT_FALSE(fs::exists(target() / "c.txt")) << "nothing changes after a failed pre-check";
}

TEST_F(ExpertRunsTest, ApplyPageFallsBackToTheBuildValuesAndGreysTheExtension) {
  Open([](AppSettings& s) {
    s.m_strOldFolder = "/o";
    s.m_strPatchFile = "/p.tlm";
  });
  Put(build(), 1000, "/typed");  // the build page stores it when it is left
  ShowApplyPage();
  // The typed folder wins over the stored /o because leaving the build page stores it before the
  // apply page fills its empty fields.
  EXPECT_EQ(Text(apply(), 1007), "/typed");
  EXPECT_EQ(Text(apply(), 1004), "/p.tlm");
  EXPECT_EQ(Text(apply(), 1012), "bak");
  EXPECT_FALSE(ui::FindControl(apply(), 1012)->isEnabled());
  Click(apply(), 1011);
  EXPECT_TRUE(ui::FindControl(apply(), 1012)->isEnabled());
  Type(apply(), 1012, "old");
  Click(apply(), 1011);
  EXPECT_FALSE(ui::FindControl(apply(), 1012)->isEnabled());
  EXPECT_EQ(Text(apply(), 1012), "old");

  // The checks, with their focus.
  Put(apply(), 1007, "");
  Click(apply(), 1006);
  Put(apply(), 1007, "/t");
  Put(apply(), 1004, "");
  Click(apply(), 1006);
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_EQ(recorder.boxes[0].text, "请指定应用补丁文件的文件夹名字。");
  EXPECT_EQ(recorder.boxes[1].text, "请指定补丁文件的名字。");
  EXPECT_EQ(recorder.boxes[1].caption, "Trelmont 错误！");
  EXPECT_EQ(QApplication::focusWidget(), ui::FindControl(apply(), 1004));

  // A self-extracting patch is offered for starting; No leaves the page as it was.
  Put(apply(), 1004, "/dl/FIX.EXE");
  // The name FIX.EXE is still taken for a self-extracting patch, so the extension is compared
  // without regard to case.
  recorder.answers = {false};
  Click(apply(), 1006);
  ASSERT_EQ(recorder.boxes.size(), 3u);
  EXPECT_EQ(recorder.boxes[2].caption, "Trelmont 问题");
  EXPECT_EQ(recorder.boxes[2].icon, QMessageBox::Question);
  EXPECT_EQ(Text(apply(), 1004), "/dl/FIX.EXE");

  // The folder browser keeps a typed folder when cancelled; the patch browser asks for *.tlm.
  Click(apply(), 1008);
  EXPECT_EQ(files->requests.back().request.title, "请选择要应用补丁程序的文件夹...");
  files->answers = {QStringLiteral("/chosen.tlm")};
  Click(apply(), 1009);
  EXPECT_EQ(files->requests.back().request.title, "请选择补丁文件");
  EXPECT_EQ(files->requests.back().request.filter, "*.tlm");
  EXPECT_EQ(Text(apply(), 1007), "/t");
  EXPECT_EQ(Text(apply(), 1004), "/chosen.tlm");
  Click(apply(), 1013);
  EXPECT_EQ(helpTopics, (std::vector<int>{13}));

  Close();
  EXPECT_EQ(app->settings().m_strApplyFolder, "/t");
  EXPECT_EQ(app->settings().m_strApplyPatchFile, "/chosen.tlm");
  EXPECT_EQ(app->settings().m_strBackupExt, "old");
  EXPECT_EQ(app->settings().m_nBackup, 0u);
}

// The program started with a file, as the desktop entry starts it.
class StartFileTest : public ExpertTest {
 protected:
  // Runs the program with `startFile`; `look` sees the main dialog once the loop runs.
  void RunWithFile(const fs::path& startFile, const std::function<void(ui::CTrelmontDlg&)>& look) {
    // Queued before the program starts, because RunTrelmont below does not return until its window
    // is closed.
    Later([&] {
      auto* dialog = static_cast<ui::CTrelmontDlg*>(app->mainWindow());
      look(*dialog);
      // With a start file that opened, the main dialog is hidden and the expert frame is the
      // window to close; without a frame the dialog itself is rejected. Leaving out either branch
      // would leave the loop to the watchdog.
      if (dialog->expertFrame()) {
        dialog->expertFrame()->close();
      } else {
        dialog->reject();
      }
    });
    QTimer watchdog;
    // Ends a program that still runs after 5000 ms, so a start that goes wrong shows up as a
    // failed check instead of a test that hangs.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      if (app->mainWindow()) app->mainWindow()->done(0);
    });
    watchdog.start(5000);
    ui::RunTrelmont(*app, QString::fromStdString(startFile.string()));
  }
};

TEST_F(StartFileTest, AProjectOpensOnTheBuildPageAndAPatchOnTheApplyPage) {
  app = MakeApp();
  app->settings().m_strOldFolder = "/old";
  tmp.Write("fix.tlj",
            "[Trelmont]\r\nOldFolder=/from/project\r\nNewFolder=/n\r\nPatchFile=/p.tlm\r\n"
            "Builder=fine\r\n");
  // An ASSERT inside the callback leaves just the callback, not the test. The flag is set on the
  // callback's last line, so checking it afterwards shows that the callback ran to its end.
  bool built = false;
  RunWithFile(tmp / "fix.tlj", [&](ui::CTrelmontDlg& dialog) {
    ASSERT_TRUE(dialog.expertFrame());
    EXPECT_FALSE(dialog.isVisible());
    auto* sheet = dialog.expertFrame()->sheet();
    EXPECT_EQ(sheet->currentIndex(), 0);
    EXPECT_EQ(Text(sheet->buildPage(), 1000), "/from/project");
    EXPECT_EQ(app->settings().m_strBuilder, "fine");
    built = true;
  });
  EXPECT_TRUE(built);
  EXPECT_EQ(app->settings().m_strOldFolder, "/from/project");

  app = MakeApp();
  app->settings().m_strOldFolder = "/users/old";
  // The text is no real patch: opening the apply page with this name does not depend on the
  // content.
  tmp.Write("fix.tlm", "not checked here");
  bool looked = false;
  RunWithFile(tmp / "fix.tlm", [&](ui::CTrelmontDlg& dialog) {
    ASSERT_TRUE(dialog.expertFrame());
    auto* sheet = dialog.expertFrame()->sheet();
    EXPECT_EQ(sheet->currentIndex(), 1);
    EXPECT_EQ(Text(sheet->applyPage(), 1004).toStdString(), (tmp / "fix.tlm").string());
    EXPECT_EQ(Text(sheet->applyPage(), 1007), "/users/old");
    looked = true;
  });
  EXPECT_TRUE(looked);
  EXPECT_EQ(app->settings().m_strApplyPatchFile, (tmp / "fix.tlm").string());
}

TEST_F(StartFileTest, AFileThatCannotBeReadIsReportedAndTheMainDialogStarts) {
  app = MakeApp();
  bool looked = false;
  RunWithFile(tmp / "missing.tlm", [&](ui::CTrelmontDlg& dialog) {
    EXPECT_EQ(dialog.expertFrame(), nullptr);
    EXPECT_TRUE(dialog.isVisible());
    looked = true;
  });
  EXPECT_TRUE(looked);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text.toStdString(),
            "无法打开下列文件：\n" + (tmp / "missing.tlm").string());
}

}  // namespace
}  // namespace tlm::test
