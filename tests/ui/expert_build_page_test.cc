// The expert build page: its checks, the patch file name rules, the default-folder rule, the
// moments it stores its values, the project commands and its side commands.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>

#include "expert_fixture.h"
#include "platform/path_rules.h"
#include "settings/project_file.h"
#include "ui/toolkit/fitted_text_edit.h"

namespace tlm::test {
namespace {

using BuildPageTest = ExpertTest;

// Drives the build page of a freshly opened expert frame and reads the outcome from what the
// fixture records: message boxes, file requests, help topics, opened files and the application's
// settings. Settings a test needs go into the callback of Open, which runs before the frame is
// made. Fields are filled by Put, which the page does not take for a user's edit, or by Type,
// which sends real keys; a test of a rule that follows edits has to choose the right one. Dialogs
// that block are answered from inside WithModal.
TEST_F(BuildPageTest, EachFailedCheckShowsItsMessageWithTheCaptionAndFocusesItsField) {
  struct Case {
    const char* name;
    std::string oldFolder, newFolder, patch, defaultFolder;
    bool selfExtract;
    const char* text;
    int focus;  // 0: the focus stays where it was
  };
  const std::string ok = tmp.str();
  // Each row breaks one rule and keeps the other values valid, so the message can come from that
  // rule alone. The texts are beginnings of the messages, compared with startsWith. The two
  // empty-folder rows expect the same text and differ in the focused field, 1000 or 1001.
  const Case cases[] = {
      {"old empty", "", "/n", "/p.tlm", "", false, "要想构造补丁文件你必须指定两个文件夹。", 1000},
      {"old forbidden", "/o|x", "/n", "/p.tlm", "", false, "文件夹名中不能包含", 1000},
      {"new empty", "/o", "", "/p.tlm", "", false, "要想构造补丁文件你必须指定两个文件夹。", 1001},
      {"new forbidden", "/o", "/n*", "/p.tlm", "", false, "文件夹名中不能包含", 1001},
      {"same folders", "/o", "/o", "/p.tlm", "", false, "要想构造补丁文件你必须为旧文件", 0},
      {"patch empty", "/o", "/n", "", "", false, "请指定一个补丁文件名。", 1004},
      {"patch forbidden", "/o", "/n", "/p?.tlm", "", false, "文件名中不能包含", 1004},
      {"default forbidden", "/o", "/n", "/p.tlm", "/d<", false, "文件夹名中不能包含", 1008},
      {"self-extract not exe", "/o", "/n", "/p.tlm", "", true, "要创建一个自释放补丁程序", 1004},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One open page serves all rows, so the boxes of the row before must go; otherwise the count
    // of one and the index 0 below would speak for an earlier row.
    recorder.boxes.clear();
    Put(build(), 1000, c.oldFolder);
    Put(build(), 1001, c.newFolder);
    Put(build(), 1004, c.patch);
    Put(build(), 1008, c.defaultFolder);
    ui::Control<QCheckBox>(build(), 1011)->setChecked(c.selfExtract);
    ui::Control<QCheckBox>(build(), 1034)->setChecked(true);
    QWidget* button = ui::FindControl(build(), 1005);
    // The button gets the focus first, so the row with focus 0 can tell that a failed check left
    // it there.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);  // Enter on the focused button presses it
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_TRUE(recorder.boxes[0].text.startsWith(QString::fromUtf8(c.text)))
        << recorder.boxes[0].text.toStdString();
    EXPECT_EQ(recorder.boxes[0].caption, "！");
    EXPECT_EQ(recorder.boxes[0].owner, build());
    QWidget* expected = c.focus ? ui::FindControl(build(), c.focus) : button;
    EXPECT_EQ(QApplication::focusWidget(), expected);
    // The log flag reaches the settings before any check.
    EXPECT_EQ(app->settings().m_nLogFile, 1u);
  }
}

TEST_F(BuildPageTest, APatchNameWithoutAFolderIsCompletedAndShown) {
  Open();
  Put(build(), 1000, "/o");
  Put(build(), 1001, "/n");
  Put(build(), 1004, "fix.tlm");
  // setChecked sends no clicked signal, so the extension rule tied to a click does not run and the
  // name stays fix.tlm. A click that turned the box on would make it fix.exe, and the check that
  // stops this build would pass.
  ui::Control<QCheckBox>(build(), 1011)->setChecked(true);  // fails at .exe, after completion
  Click(build(), 1005);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_TRUE(recorder.boxes[0].text.startsWith(QString::fromUtf8("要创建一个自释放补丁程序")));
  const QString shown = Text(build(), 1004);
  EXPECT_TRUE(shown.endsWith("/fix.tlm")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("/")) << shown.toStdString();
}

TEST_F(BuildPageTest, SelfExtractForcesTheExtensionOfTheFileNameOnly) {
  Open();
  // The second row has its one dot in the folder name: a rule that cut at the last dot of the
  // whole path would give /build.exe. An empty name stays empty instead of becoming a bare .exe.
  const std::pair<const char*, const char*> cases[] = {
      {"/out/patch.tlm", "/out/patch.exe"},
      {"/build.old/patch", "/build.old/patch.exe"},
      {"", ""},
  };
  for (auto [start, exe] : cases) {
    SCOPED_TRACE(start);
    ui::Control<QCheckBox>(build(), 1011)->setChecked(false);
    Put(build(), 1004, start);
    Click(build(), 1011);
    EXPECT_EQ(Text(build(), 1004).toStdString(), exe);
    Click(build(), 1011);
    // Switching off does not bring back the starting text: /build.old/patch goes to
    // /build.old/patch.exe and then to /build.old/patch.tlm, which is what the shared function
    // returns for it.
    EXPECT_EQ(Text(build(), 1004).toStdString(), ui::ForcePatchExtension(start, false));
  }
  // The patch-file browser: C:\out\new becomes new.tlm with self-extract off.
  files->answers = {QStringLiteral("/out/new")};
  Click(build(), 1006);
  EXPECT_EQ(Text(build(), 1004), "/out/new.tlm");
  EXPECT_EQ(files->requests.back().request.initialName, "*.tlm");
}

TEST_F(BuildPageTest, DefaultFolderFollowsTheOldFolderOnlyOnTheUsersEdits) {
  // The copy rule starts off and the two folders differ, so a copy shows at once in the default
  // folder.
  Open([](AppSettings& s) {
    s.m_nDefaultEqualsNew = 0;
    s.m_strOldFolder = "/start";
    s.m_strDefaultFolder = "/elsewhere";
  });
  EXPECT_EQ(Text(build(), 1008), "/elsewhere") << "showing the settings runs no rule";
  Click(build(), 1012);  // checked: copied at once
  EXPECT_EQ(Text(build(), 1008), "/start");
  Type(build(), 1000, "/typed");
  EXPECT_EQ(Text(build(), 1008), "/typed");
  // Browsing for the old folder leaves the default folder as it was.
  files->answers = {QStringLiteral("/browsed")};
  Click(build(), 1002);
  EXPECT_EQ(Text(build(), 1000), "/browsed");
  EXPECT_EQ(Text(build(), 1008), "/typed");
  // The new-folder browser, even cancelled, brings it in step.
  Click(build(), 1003);
  // No further answer is scripted, so this browse ends without a choice. What gets copied is the
  // old folder's /browsed, not anything from the new folder.
  EXPECT_EQ(files->requests.back().request.title, "请浏览新文件所在的文件夹");
  EXPECT_EQ(Text(build(), 1008), "/browsed");
  // Unchecked: the copied text stays and typing no longer follows.
  Click(build(), 1012);
  Type(build(), 1000, "/later");
  EXPECT_EQ(Text(build(), 1008), "/browsed");
}

TEST_F(BuildPageTest, LeavingAndClosingStoreTheShortSetAndExitTheFullSet) {
  for (bool exitButton : {false, true}) {
    SCOPED_TRACE(exitButton ? "Exit" : "close box");
    // Each round opens an application of its own, so values stored by the first do not count in
    // the second. Close at the end of the round removes the frame before the next Open replaces
    // the application it was made on.
    Open();
    Type(build(), 1000, "/old");
    Type(build(), 1001, "/new");
    Type(build(), 1004, "/p.tlm");
    Click(build(), 1012);  // off
    Type(build(), 1008, "/default");
    if (exitButton) {
      Click(build(), 1007);
    } else {
      frame->close();
    }
    Close();
    const AppSettings& s = app->settings();
    EXPECT_EQ(s.m_strOldFolder, "/old");
    EXPECT_EQ(s.m_strNewFolder, "/new");
    EXPECT_EQ(s.m_strPatchFile, "/p.tlm");
    // After the close box the default folder and its flag still have their starting values, empty
    // and 1, although the page showed /default and an unchecked box. Of the fields typed here, the
    // short set covers the two folders and the patch file.
    EXPECT_EQ(s.m_strDefaultFolder, exitButton ? "/default" : "");
    EXPECT_EQ(s.m_nDefaultEqualsNew, exitButton ? 0u : 1u);
  }
}

TEST_F(BuildPageTest, ProjectsSaveOpenAndClearWithTheFieldsTheClearLeavesAlone) {
  Open([](AppSettings& s) {
    s.m_strDialogText = "请先关闭程序";
    s.m_nSplitSize = 1440;
    s.m_strBuilder = "fine";
  });
  Put(build(), 1000, "/o");
  Put(build(), 1001, "/n");
  Put(build(), 1004, "/p.tlm");
  Put(build(), 1008, "/d");
  ui::Control<QCheckBox>(build(), 1012)->setChecked(false);
  ui::Control<QCheckBox>(build(), 1034)->setChecked(true);
  app->GetDirDiff().AddDeleteName("/o/gone.txt");
  // The chosen name has no extension; the save adds it, so the file checked below is proj.tlj.
  files->answers = {QString::fromStdString((tmp / "proj").string())};
  Click(build(), 244);
  EXPECT_EQ(files->requests.back().request.title, "保存 Trelmont 方案文件");
  ASSERT_TRUE(std::filesystem::exists(tmp / "proj.tlj"));
  LoadedProject saved = LoadProject(tmp / "proj.tlj");
  EXPECT_EQ(saved.project.m_strOldFolder, "/o");
  EXPECT_EQ(saved.project.m_nSplitSize, 1440);
  EXPECT_TRUE(saved.project.m_bFineBuilder);
  EXPECT_EQ(saved.deleteList, (std::vector<std::string>{"/o/gone.txt"}));

  Click(build(), 1054);
  for (int id : {1000, 1001, 1004, 1008}) EXPECT_TRUE(Text(build(), id).isEmpty()) << id;
  EXPECT_TRUE(Checked(build(), 1011));
  EXPECT_TRUE(Checked(build(), 1012));
  EXPECT_FALSE(Checked(build(), 1034));
  EXPECT_EQ(app->settings().m_nLogFile, 0u);
  EXPECT_EQ(app->settings().m_strDialogText, "请先关闭程序");
  EXPECT_EQ(app->settings().m_nSplitSize, 1440);
  EXPECT_EQ(app->GetDirDiff().GetDeleteCount(), 0);

  // Both values are changed first, so finding 1440 and fine after the load proves that they came
  // from the project.
  app->settings().m_nSplitSize = 0;
  app->settings().m_strBuilder = "classic";
  files->answers = {QString::fromStdString((tmp / "proj.tlj").string())};
  Click(build(), 1057);
  EXPECT_EQ(files->requests.back().request.title, "打开 Trelmont 方案文件");
  EXPECT_EQ(files->requests.back().request.filter, "*.tlj");
  EXPECT_EQ(Text(build(), 1000), "/o");
  EXPECT_EQ(Text(build(), 1008), "/d");
  EXPECT_FALSE(Checked(build(), 1012));
  EXPECT_FALSE(Checked(build(), 1034)) << "the log flag is no project value";
  EXPECT_EQ(app->settings().m_nSplitSize, 1440);
  EXPECT_EQ(app->settings().m_strBuilder, "fine");
  EXPECT_EQ(app->settings().m_strDefaultFolder, "/d");
  EXPECT_EQ(app->settings().m_strOldFolder, "") << "the old folder follows at the next store";
  EXPECT_EQ(app->GetDirDiff().DeleteNames(), (std::vector<std::string>{"/o/gone.txt"}));

  // A project that cannot be read says so and changes nothing.
  files->answers = {QString::fromStdString((tmp / "missing.tlj").string())};
  recorder.boxes.clear();
  Click(build(), 1057);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_TRUE(recorder.boxes[0].text.startsWith(QString::fromUtf8("无法读取下列方案文件")));
  EXPECT_EQ(Text(build(), 1000), "/o");
}

TEST_F(BuildPageTest, SideCommandsOpenTheirDialogsAndTheLogViewer) {
  Open([](AppSettings& s) { s.m_strDialogText = "first"; });
  tmp.Write("old/a.txt", "a");
  tmp.Write("old/sub/b.txt", "b");
  Put(build(), 1000, (tmp / "old").string());
  app->GetDirDiff().AddExcludeName("/kept");
  // The second function runs from a timer inside the dialog's own event loop, while the click is
  // still in progress. It has to close the dialog as its last step, or the click would not return
  // and the checks after it would not be reached.
  WithModal([&] { Click(build(), 1055); },
            [&](QWidget* dialog) {
              EXPECT_EQ(dialog->windowTitle(), "请挑选从用户文件系统中移除的文件");
              // The two rows are old/a.txt and old/sub/b.txt: the scan goes into subfolders, and
              // the folder sub gets no row of its own.
              EXPECT_EQ(ui::Control<QListWidget>(dialog, 1047)->count(), 2);
              Click(dialog, 1013);
              Click(dialog, 2);
            });
  EXPECT_EQ(helpTopics, (std::vector<int>{100}));
  EXPECT_EQ(app->GetDirDiff().ExcludeNames(), (std::vector<std::string>{"/kept"}));
  EXPECT_EQ(app->GetDirDiff().GetFileCount(), 0) << "the scan leaves the build's state alone";

  WithModal([&] { Click(build(), 1044); },
            [&](QWidget* dialog) {
              auto* edit = ui::Control<ui::FittedTextEdit>(dialog, 1045);
              EXPECT_EQ(edit->toPlainText(), "first");
              edit->moveCursor(QTextCursor::End);
              QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
              QTest::keyClicks(edit, "second");
              QTest::keyClick(edit, Qt::Key_Return);  // OK
            });
  EXPECT_EQ(app->settings().m_strDialogText, "first\r\nsecond");

  WithModal([&] { Click(build(), 1059); },
            [&](QWidget* dialog) {
              ui::Control<QComboBox>(dialog, 1058)->setCurrentIndex(2);
              Click(dialog, 1);
            });
  EXPECT_EQ(app->settings().m_nSplitSize, 1440);

  Click(build(), 1035);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toStdString(), logFile().string());
  Click(build(), 1013);
  EXPECT_EQ(helpTopics.back(), 12);
  // F1: topic 5 on a control, the page's topic on the page itself.
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  ui::FindControl(build(), 1000)->setFocus();
  QTest::keyClick(ui::FindControl(build(), 1000), Qt::Key_F1);
  EXPECT_EQ(helpTopics.back(), 5);
  build()->setFocusPolicy(Qt::ClickFocus);
  build()->setFocus();
  // The F1 on the field has just put 5 last, so a 12 after this key comes from the page's own F1
  // and not from the help button pressed earlier.
  QTest::keyClick(build(), Qt::Key_F1);
  EXPECT_EQ(helpTopics.back(), 12);
}

TEST_F(BuildPageTest, FocusStartsOnTheFirstFieldOfEachPage) {
  Open();
  // The focus may arrive some events after the window becomes active, so the test waits for it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::focusWidget() == ui::FindControl(build(), 1000); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(frame->sheet()->currentIndex(), 1);
  EXPECT_EQ(QApplication::focusWidget(), ui::FindControl(apply(), 1007));
  // Alt + the access key of a label reaches its field.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), ui::FindControl(apply(), 1004));
}

}  // namespace
}  // namespace tlm::test
