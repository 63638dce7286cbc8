// The wizard's pages through their real widgets: every check with its message, caption and
// focus; the project commands of pages 2 and 4; the patch file's extension; the browsers; the
// backup box.

#include "platform/path_rules.h"
#include "settings/project_file.h"
#include "wizard_fixture.h"

namespace tlm::test {
namespace {

constexpr const char* kWizardCaption = "Trelmont 错误！";
constexpr const char* k129 = "文件夹名中不能包含下列字符中的任何一个：\n/:*?\\\"<>|";
constexpr const char* k130 = "文件名中不能包含下列字符中的任何一个：\n\\/:*?\\\"<>|";

class WizardPagesTest : public WizardTest {
 protected:
  // Expects exactly one message since the last call, with this text and caption, the page still
  // on display and the focus on `focus`.
  void ExpectRefused(int page, const std::string& text, const std::string& caption, int focus) {
    ASSERT_EQ(recorder.boxes.size(), 1u) << text;
    EXPECT_EQ(ui::S(recorder.boxes[0].text), text);
    EXPECT_EQ(ui::S(recorder.boxes[0].caption), caption);
    EXPECT_EQ(recorder.boxes[0].buttons, ui::BoxRequest::kOk);
    EXPECT_EQ(recorder.boxes[0].owner, &Page());
    EXPECT_EQ(PageNumber(), page);
    EXPECT_EQ(FocusId(), focus) << text;
    recorder.boxes.clear();
  }
};

TEST_F(WizardPagesTest, EveryCheckShowsItsMessageAndPutsTheFocusOnItsField) {
  Open();
  Press(QWizard::NextButton);
  struct Case {
    int field;
    std::string value;
    std::string text;
    int focus;
  };
  for (const Case& c :
       {Case{ui::kIdOldFolder, "", "请在继续操作之前为需要分析的旧文件指定一个文件夹。",
             ui::kIdOldFolder},
        Case{ui::kIdOldFolder, "/data/o|d", k129, ui::kIdOldFolder}}) {
    Type(c.field, c.value);
    Press(QWizard::NextButton);
    ExpectRefused(2, c.text, kWizardCaption, c.focus);
  }
  Type(ui::kIdOldFolder, "/data/Old");
  Press(QWizard::NextButton);
  ASSERT_EQ(PageNumber(), 3);
  struct Page3Case {
    std::string newFolder, defaultFolder, text;
    int focus;
  };
  for (const Page3Case& c : {
           Page3Case{"", "", "请在继续操作之前为需要分析的新文件指定一个文件夹。",
                     ui::kIdNewFolder},
           Page3Case{"/data/n<w", "", k129, ui::kIdNewFolder},
           Page3Case{"/data/new", "C:\\Apps*", k129, ui::kIdDefaultFolder},
           Page3Case{"/data/Old", "",
                     "要想构造补丁文件你必须为旧文件所在文件夹和新文件所在文件夹\n指定不同的名字。",
                     ui::kIdNewFolder},
       }) {
    Type(ui::kIdNewFolder, c.newFolder);
    Type(ui::kIdDefaultFolder, c.defaultFolder);
    Press(QWizard::NextButton);
    ExpectRefused(3, c.text, kWizardCaption, c.focus);
  }
  // Letter case counts: /data/old is another folder than /data/Old.
  Type(ui::kIdNewFolder, "/data/old");
  Press(QWizard::NextButton);
  ASSERT_EQ(PageNumber(), 4);
  EXPECT_TRUE(recorder.boxes.empty());

  struct Page4Case {
    std::string patch;
    bool selfExtract;
    std::string text, caption;
  };
  for (const Page4Case& c : {
           Page4Case{"", false, "请指定一个补丁文件名。", kWizardCaption},
           Page4Case{"/out/fix?.tlm", false, k130, kWizardCaption},
           // Self-extract on and the name typed with .tlm after the page was shown.
           Page4Case{"/out/fix.tlm", true, "要创建一个自释放补丁程序，\n文件扩展名必须是“.exe”",
                     "！"},
       }) {
    SetChecked(ui::kIdSelfExtract, c.selfExtract);
    Type(ui::kIdPatchFile, c.patch);
    Press(QWizard::FinishButton);
    ExpectRefused(4, c.text, c.caption, ui::kIdPatchFile);
  }
  Cancel();

  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);
  Type(ui::kIdApplyFolder, "");
  Press(QWizard::NextButton);
  ExpectRefused(5, "请指定应用补丁文件的文件夹名字。", kWizardCaption, ui::kIdApplyFolder);
  // Not checked for forbidden characters: the apply looks at the folder.
  Type(ui::kIdApplyFolder, "/data/t|rget");
  Press(QWizard::NextButton);
  ASSERT_EQ(PageNumber(), 6);
  Type(ui::kIdApplyPatchFile, "");
  Press(QWizard::FinishButton);
  ExpectRefused(6, "请指定一个补丁文件名。", kWizardCaption, ui::kIdApplyPatchFile);
}

TEST_F(WizardPagesTest, ABareFileNameIsCompletedToTheProgramsFolderBeforeTheExeCheck) {
  Open();
  ToPage4("/data/old", "/data/new");
  SetChecked(ui::kIdSelfExtract, true);
  Type(ui::kIdPatchFile, "update.tlm");
  Press(QWizard::FinishButton);
  ExpectRefused(4, "要创建一个自释放补丁程序，\n文件扩展名必须是“.exe”", "！", ui::kIdPatchFile);
  EXPECT_EQ(Text(ui::kIdPatchFile), (ProgramFolder() / "update.tlm").string());
}

TEST_F(WizardPagesTest, PageFiveStoresEvenAnEmptyFolderBeforeItsMessage) {
  app->settings().m_strApplyFolder = "/was/here";
  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdApplyFolder), "/was/here");
  Type(ui::kIdApplyFolder, "");
  Press(QWizard::NextButton);
  EXPECT_EQ(app->settings().m_strApplyFolder, "");
}

TEST_F(WizardPagesTest, BackAndNextAgainRefreshTheSheetsApplyFolderButPageSixKeepsItsFields) {
  Open();
  ToPage6("/data/one");
  Type(ui::kIdApplyPatchFile, "/dl/fix.tlm");
  Press(QWizard::BackButton);
  Type(ui::kIdApplyFolder, "/data/two");
  Press(QWizard::NextButton);
  EXPECT_EQ(wizard->m_strApplyFolder, "/data/two");
  EXPECT_EQ(Text(ui::kIdApplyPatchFile), "/dl/fix.tlm");
}

// --- page 3's default folder, page 4's extension -------------------------------------------------

TEST_F(WizardPagesTest, AnEmptyDefaultFolderIsOfferedAsTheOldFolderOnEveryDisplay) {
  app->settings().m_strNewFolder = "/set/new";
  Open();
  Press(QWizard::NextButton);
  Type(ui::kIdOldFolder, "/data/old");
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdNewFolder), "/set/new");
  EXPECT_EQ(Text(ui::kIdDefaultFolder), "/data/old");
  Type(ui::kIdDefaultFolder, "");
  Press(QWizard::BackButton);
  Type(ui::kIdOldFolder, "/data/other");
  Press(QWizard::NextButton);
  // Every display starts again from the settings; the typed text is gone.
  EXPECT_EQ(Text(ui::kIdDefaultFolder), "/data/other");
}

TEST_F(WizardPagesTest, SelfExtractSetsTheExtensionOfTheFileNameOnly) {
  app->settings().m_strPatchFile = "/out/v1.0/fix";
  Open();
  ToPage4("/data/old", "/data/new");
  // Shown with its extension forced: a '.' in a folder name is not an extension.
  EXPECT_EQ(Text(ui::kIdPatchFile), "/out/v1.0/fix.tlm");
  Click(ui::kIdSelfExtract);
  EXPECT_EQ(Text(ui::kIdPatchFile), "/out/v1.0/fix.exe");
  Click(ui::kIdSelfExtract);
  EXPECT_EQ(Text(ui::kIdPatchFile), "/out/v1.0/fix.tlm");
  Type(ui::kIdPatchFile, "");
  Click(ui::kIdSelfExtract);
  EXPECT_EQ(Text(ui::kIdPatchFile), "");
}

TEST_F(WizardPagesTest, BrowsersFillTheirFieldsAndCancelledOnesChangeNothing) {
  Open();
  Press(QWizard::NextButton);
  files->answers = {QStringLiteral("/picked/old"), std::nullopt};
  Click(ui::kIdBrowseOld);
  EXPECT_EQ(Text(ui::kIdOldFolder), "/picked/old");
  Click(ui::kIdBrowseOld);
  EXPECT_EQ(Text(ui::kIdOldFolder), "/picked/old");
  ASSERT_EQ(files->requests.size(), 2u);
  EXPECT_EQ(ui::S(files->requests[0].request.title), "请浏览旧文件所在的文件夹");
  Press(QWizard::NextButton);
  files->answers = {QStringLiteral("/picked/new")};
  Click(ui::kIdBrowseNew);
  EXPECT_EQ(Text(ui::kIdNewFolder), "/picked/new");
  EXPECT_EQ(ui::S(files->requests.back().request.title), "请浏览新文件所在的文件夹");
  Press(QWizard::NextButton);
  files->answers = {QStringLiteral("/my.patches/fix")};
  Click(ui::kIdBrowsePatch);
  EXPECT_EQ(Text(ui::kIdPatchFile), "/my.patches/fix.tlm");
  const auto& save = files->requests.back();
  EXPECT_EQ(save.kind, ScriptedFileDialogs::Request::kSave);
  EXPECT_EQ(ui::S(save.request.title), "保存补丁文件为...");
  EXPECT_EQ(ui::S(save.request.filter), "*.tlm");
  EXPECT_TRUE(save.request.confirmOverwrite);
  Cancel();

  Open();
  ToPage6("/data/target");
  files->answers = {QStringLiteral("/my.patches/update")};
  Click(ui::kIdBrowseApplyPatch);
  EXPECT_EQ(Text(ui::kIdApplyPatchFile), "/my.patches/update.tlm");
  const auto& open = files->requests.back();
  EXPECT_EQ(open.kind, ScriptedFileDialogs::Request::kOpen);
  EXPECT_EQ(ui::S(open.request.title), "请打开一个补丁文件");
  EXPECT_EQ(ui::S(open.request.filter), "*.tlm");
  Press(QWizard::BackButton);
  files->answers = {QStringLiteral("/picked/target")};
  Click(ui::kIdBrowseApplyFolder);
  EXPECT_EQ(Text(ui::kIdApplyFolder), "/picked/target");
  EXPECT_EQ(ui::S(files->requests.back().request.title),
            "请浏览一个用于应用 Trelmont 补丁文件的文件夹...");
}

TEST_F(WizardPagesTest, TheBackupBoxGreysTheExtensionWhichKeepsItsTextAndIsStored) {
  app->settings().m_nBackup = 1;
  app->settings().m_strBackupExt = "bak";
  Open();
  ToPage6("/data/target");
  EXPECT_TRUE(Control(ui::kIdBackupExt)->isEnabled());
  Type(ui::kIdBackupExt, "orig");
  Click(ui::kIdBackup);
  EXPECT_FALSE(Control(ui::kIdBackupExt)->isEnabled());
  EXPECT_EQ(Text(ui::kIdBackupExt), "orig");
  Cancel();
  EXPECT_EQ(app->settings().m_nBackup, 0u);
  EXPECT_EQ(app->settings().m_strBackupExt, "orig");
}

// --- projects ------------------------------------------------------------------------------------

class WizardProjectTest : public WizardPagesTest {
 protected:
  std::string projectPath = (tmp / "fix.tlj").string();

  void SetUp() override {
    WizardPagesTest::SetUp();
    PatchProject project;
    project.m_strOldFolder = "/proj/old";
    project.m_strNewFolder = "/proj/new";
    project.m_strDefaultFolder = "C:\\Apps";
    project.m_bDefaultEqualsNew = false;
    project.m_strPatchFile = "/proj/out.exe";
    project.m_bSelfExtract = true;
    project.m_nSplitSize = 1440;
    project.m_strDialogText = "项目说明";
    ASSERT_TRUE(
        SaveProject(projectPath, project, {"/proj/old/gone.txt"}, {"/proj/new/skip.txt"}, nullptr));
    AppSettings& s = app->settings();
    s.m_strOldFolder = "/set/old";
    s.m_strNewFolder = "/set/new";
    s.m_strPatchFile = "/set/fix.tlm";
    s.m_strDialogText = "set text";
    s.m_nSplitSize = 720;
    s.m_nSelfExtract = 0;
  }
};

TEST_F(WizardProjectTest, OpenPlacesTheProjectAndCancelStoresItsOldFolder) {
  Open();
  Press(QWizard::NextButton);
  files->answers = {ui::Q(projectPath)};
  Click(ui::kIdOpenProject);
  const auto& request = files->requests.back();
  EXPECT_EQ(ui::S(request.request.title), "打开 Trelmont 方案文件");
  EXPECT_EQ(ui::S(request.request.initialName), "*.tlj");
  EXPECT_EQ(ui::S(request.request.filter), "*.tlj");

  AppSettings& s = app->settings();
  EXPECT_EQ(Text(ui::kIdOldFolder), "/proj/old");
  EXPECT_EQ(wizard->m_strOldFolder, "/proj/old");
  EXPECT_EQ(s.m_strOldFolder, "/set/old");  // until the page stores it
  EXPECT_EQ(s.m_strPatchFile, "/proj/out.exe");
  EXPECT_EQ(s.m_nSelfExtract, 1u);
  EXPECT_EQ(s.m_nDefaultEqualsNew, 0u);
  EXPECT_EQ(wizard->m_bDefaultEqualsNew, 0);
  EXPECT_EQ(s.m_strDialogText, "项目说明");
  EXPECT_EQ(s.m_strNewFolder, "/proj/new");
  EXPECT_EQ(wizard->m_strNewFolder, "/proj/new");
  EXPECT_EQ(s.m_strDefaultFolder, "C:\\Apps");
  EXPECT_EQ(wizard->m_strDefaultFolder, "C:\\Apps");
  EXPECT_EQ(s.m_nSplitSize, 1440);
  EXPECT_EQ(app->GetDirDiff().DeleteNames(), std::vector<std::string>{"/proj/old/gone.txt"});
  EXPECT_EQ(app->GetDirDiff().ExcludeNames(), std::vector<std::string>{"/proj/new/skip.txt"});
  Cancel();
  EXPECT_EQ(s.m_strOldFolder, "/proj/old");
}

TEST_F(WizardProjectTest, AnOpenedProjectIsWhatPagesThreeAndFourShow) {
  Open();
  Press(QWizard::NextButton);
  files->answers = {ui::Q(projectPath)};
  Click(ui::kIdOpenProject);
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdNewFolder), "/proj/new");
  EXPECT_EQ(Text(ui::kIdDefaultFolder), "C:\\Apps");
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdPatchFile), "/proj/out.exe");
  EXPECT_TRUE(Checked(ui::kIdSelfExtract));
  EXPECT_EQ(Text(ui::kIdDialogText), "项目说明");
}

TEST_F(WizardProjectTest, ClearEmptiesTheProjectAndTheNextPagesOfferTheTypedOldFolder) {
  app->GetDirDiff().AddDeleteName("/set/old/x");
  Open();
  Press(QWizard::NextButton);
  Click(ui::kIdClearProject);
  AppSettings& s = app->settings();
  EXPECT_EQ(Text(ui::kIdOldFolder), "");
  EXPECT_EQ(s.m_strOldFolder, "");
  EXPECT_EQ(s.m_strNewFolder, "");
  EXPECT_EQ(s.m_strDefaultFolder, "");
  EXPECT_EQ(s.m_strPatchFile, "");
  EXPECT_EQ(s.m_strDialogText, "");
  EXPECT_EQ(s.m_nSplitSize, 0);
  EXPECT_EQ(s.m_nSelfExtract, 1u);
  EXPECT_EQ(s.m_nDefaultEqualsNew, 1u);
  EXPECT_EQ(wizard->m_bDefaultEqualsNew, 1);
  EXPECT_TRUE(app->GetDirDiff().DeleteNames().empty());

  Type(ui::kIdOldFolder, "/typed/old");
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdNewFolder), "");
  EXPECT_EQ(Text(ui::kIdDefaultFolder), "/typed/old");
  Type(ui::kIdNewFolder, "/typed/new");
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdPatchFile), "");
  EXPECT_TRUE(Checked(ui::kIdSelfExtract));
  EXPECT_EQ(Text(ui::kIdDialogText), "");
}

TEST_F(WizardProjectTest, SaveWritesWhatThePagesHoldNow) {
  Open();
  Press(QWizard::NextButton);
  files->answers = {ui::Q(projectPath)};
  Click(ui::kIdOpenProject);
  Type(ui::kIdOldFolder, "/now/old");
  Press(QWizard::NextButton);
  Type(ui::kIdNewFolder, "/now/new");
  Press(QWizard::NextButton);
  Type(ui::kIdPatchFile, "/now/fix.tlm");
  Click(ui::kIdSelfExtract);  // off: /now/fix.tlm stays
  Type(ui::kIdDialogText, "now");
  const std::string saved = (tmp / "saved").string();
  files->answers = {ui::Q(saved)};
  Click(ui::kIdSaveProject);
  EXPECT_EQ(ui::S(files->requests.back().request.title), "保存 Trelmont 方案文件");

  LoadedProject loaded = LoadProject(saved + ".tlj");
  ASSERT_TRUE(loaded.fileRead);
  EXPECT_EQ(loaded.project.m_strOldFolder, "/now/old");
  EXPECT_EQ(loaded.project.m_strNewFolder, "/now/new");
  EXPECT_EQ(loaded.project.m_strDefaultFolder, "C:\\Apps");
  EXPECT_FALSE(loaded.project.m_bDefaultEqualsNew);
  EXPECT_EQ(loaded.project.m_strPatchFile, "/now/fix.tlm");
  EXPECT_FALSE(loaded.project.m_bSelfExtract);
  EXPECT_EQ(loaded.project.m_strDialogText, "now");
  EXPECT_EQ(loaded.project.m_nSplitSize, 1440);
  EXPECT_EQ(loaded.deleteList, std::vector<std::string>{"/proj/old/gone.txt"});
  EXPECT_EQ(loaded.excludeList, std::vector<std::string>{"/proj/new/skip.txt"});
}

}  // namespace
}  // namespace tlm::test
