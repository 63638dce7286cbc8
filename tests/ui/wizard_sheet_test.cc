// The wizard sheet driven through its real widgets: the route the buttons take, the buttons and
// the title of each page, help per page, the keyboard, and what Cancel stores.

#include <QPushButton>
#include <QTimer>

#include "ui/expert/expert_frame.h"
#include "ui/expert/expert_pages.h"
#include "ui/shell/main_dialog.h"
#include "ui/toolkit/string_table.h"
#include "wizard_fixture.h"

namespace tlm::test {
namespace {

using ui::WizardPageId;

// What the button bar offers: B back, N next, F finish (the visible and enabled ones).
std::string Bar(ui::CTrelmontWiz& wizard) {
  std::string bar;
  auto on = [&](QWizard::WizardButton which) {
    QAbstractButton* b = wizard.button(which);
    return b->isVisible() && b->isEnabled();
  };
  if (on(QWizard::BackButton)) bar += 'B';
  if (on(QWizard::NextButton)) bar += 'N';
  if (on(QWizard::FinishButton)) bar += 'F';
  return bar;
}

class WizardSheetTest : public WizardTest {};

TEST_F(WizardSheetTest, ButtonsFollowTheRouteAndTheTitleNamesThePageOnDisplay) {
  Open();
  struct Step {
    int press;  // -1: none (the state at opening)
    int page;
    const char* bar;
    const char* title;
  };
  auto walk = [&](std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      if (step.press >= 0) Press(static_cast<QWizard::WizardButton>(step.press));
      EXPECT_EQ(PageNumber(), step.page);
      EXPECT_EQ(Bar(*wizard), step.bar) << "page " << step.page;
      EXPECT_EQ(ui::S(wizard->windowTitle()), step.title);
    }
  };
  constexpr int kNext = QWizard::NextButton, kBack = QWizard::BackButton;
  walk({{-1, 1, "N", "Trelmont 向导"},
        {kNext, 2, "BN", "Trelmont 向导: 构造补丁之步骤 1 (共 3 步)"}});
  Type(ui::kIdOldFolder, "/data/old");
  walk({{kNext, 3, "BN", "Trelmont 向导: 构造补丁之步骤 2 (共 3 步)"}});
  Type(ui::kIdNewFolder, "/data/new");
  walk({{kNext, 4, "BF", "Trelmont 向导: 构造补丁之步骤 3 (共 3 步)"},
        {kBack, 3, "BN", "Trelmont 向导: 构造补丁之步骤 2 (共 3 步)"},
        {kBack, 2, "BN", "Trelmont 向导: 构造补丁之步骤 1 (共 3 步)"},
        {kBack, 1, "N", "Trelmont 向导"}});

  Click(ui::kIdChoiceApply);
  walk({{kNext, 5, "BN", "Trelmont 向导: 应用补丁之步骤 1 (共 2 步)"}});
  Type(ui::kIdApplyFolder, "/data/target");
  walk({{kNext, 6, "BF", "Trelmont 向导: 应用补丁之步骤 2 (共 2 步)"},
        {kBack, 5, "BN", "Trelmont 向导: 应用补丁之步骤 1 (共 2 步)"},
        {kBack, 1, "N", "Trelmont 向导"}});
}

TEST_F(WizardSheetTest, EveryControlOfEveryPageLiesInsideTheWindowAboveTheButtons) {
  auto allVisible = [&] {
    const int bar = wizard->button(QWizard::CancelButton)->mapTo(wizard.get(), QPoint()).y();
    for (QWidget* control : Page().findChildren<QWidget*>()) {
      if (!control->objectName().startsWith(QLatin1String("id"))) continue;
      const QRect place(control->mapTo(wizard.get(), QPoint()), control->size());
      EXPECT_TRUE(wizard->rect().contains(place) && place.bottom() < bar &&
                  !control->visibleRegion().isEmpty())
          << "page " << PageNumber() << " " << ui::S(control->objectName());
    }
  };
  Open();
  allVisible();
  Press(QWizard::NextButton);
  allVisible();
  Type(ui::kIdOldFolder, "/data/old");
  Press(QWizard::NextButton);
  allVisible();
  Type(ui::kIdNewFolder, "/data/new");
  Press(QWizard::NextButton);
  allVisible();

  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);
  allVisible();
  Type(ui::kIdApplyFolder, "/data/old");
  Press(QWizard::NextButton);
  allVisible();
}

TEST_F(WizardSheetTest, TheApplyChainNeverDisplaysABuildPage) {
  Open();
  ToPage6("/data/target");
  Press(QWizard::BackButton);
  Press(QWizard::BackButton);
  EXPECT_EQ(PageNumber(), 1);
  for (WizardPageId id :
       {WizardPageId::kOldFolder, WizardPageId::kNewFolder, WizardPageId::kPatchFile}) {
    EXPECT_FALSE(wizard->displayed(id));
  }
}

TEST_F(WizardSheetTest, EachPageOpensOnItsFirstFieldAndEnterPressesNext) {
  app->m_nWizardChoice = ui::kChoiceApply;
  Open();
  // Page 1: the selected choice holds the focus.
  EXPECT_EQ(FocusId(), ui::kIdChoiceApply);
  Click(ui::kIdChoiceBuild);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(PageNumber(), 2);
  EXPECT_EQ(FocusId(), ui::kIdOldFolder);  // not the Open button before it
  QTest::keyClicks(QApplication::focusWidget(), "/data/old");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(PageNumber(), 3);
  EXPECT_EQ(FocusId(), ui::kIdNewFolder);
  QTest::keyClicks(QApplication::focusWidget(), "/data/new");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);  // the keypad's Enter
  ASSERT_EQ(PageNumber(), 4);
  EXPECT_EQ(FocusId(), ui::kIdPatchFile);
}

TEST_F(WizardSheetTest, EnterInTheDialogTextPressesFinishAndCtrlEnterBreaksTheLine) {
  Open();
  ToPage4("/data/old", "/data/new");
  Type(ui::kIdPatchFile, "");
  Type(ui::kIdDialogText, "first");
  QTest::keyClick(Control(ui::kIdDialogText), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(Control(ui::kIdDialogText), "second");
  EXPECT_EQ(Text(ui::kIdDialogText), "first\r\nsecond");
  QTest::keyClick(Control(ui::kIdDialogText), Qt::Key_Return);
  // Finish was pressed: its first check refuses the empty patch file name, after the dialog
  // text has been stored.
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(ui::S(recorder.boxes[0].text), "请指定一个补丁文件名。");
  EXPECT_EQ(app->settings().m_strDialogText, "first\r\nsecond");
  EXPECT_EQ(PageNumber(), 4);
  EXPECT_EQ(FocusId(), ui::kIdPatchFile);
}

TEST_F(WizardSheetTest, AltBPressesThePagesBrowseAndAltNNext) {
  Open();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return PageNumber() == 2; }));
  files->answers = {QStringLiteral("/picked/old")};
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text(ui::kIdOldFolder) == "/picked/old"; }));
}

TEST_F(WizardSheetTest, HelpShowsThePagesTopicAndEscCancels) {
  Open();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  Press(QWizard::NextButton);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  Type(ui::kIdOldFolder, "/data/old");
  Press(QWizard::NextButton);
  Press(QWizard::HelpButton);
  EXPECT_EQ(helpTopics, (std::vector<int>{6, 7, 8}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

// --- Cancel --------------------------------------------------------------------------------------

TEST_F(WizardSheetTest, CancelOnPageFourStoresPagesTwoAndThreeAndThePatchFileButNotTheText) {
  AppSettings& s = app->settings();
  s.m_strOldFolder = "/was/old";
  s.m_strNewFolder = "/was/new";
  s.m_strPatchFile = "/was/fix.tlm";
  s.m_strDialogText = "was";
  Open();
  ToPage4("/data/old", "/data/new");
  Type(ui::kIdPatchFile, "/out/fix.tlm");
  Click(ui::kIdSelfExtract);
  Type(ui::kIdDialogText, "typed");
  Cancel();
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(s.m_strOldFolder, "/data/old");
  EXPECT_EQ(s.m_strNewFolder, "/data/new");
  EXPECT_EQ(s.m_strDefaultFolder, "/data/old");  // offered on page 3 and accepted
  EXPECT_EQ(s.m_strPatchFile, "/out/fix.exe");
  EXPECT_EQ(s.m_nSelfExtract, 1u);
  EXPECT_EQ(s.m_strDialogText, "was");
}

TEST_F(WizardSheetTest, CancelStoresTheCurrentFieldsEvenWhenTheyWouldNotPass) {
  AppSettings& s = app->settings();
  Open();
  ToPage4("/data/old", "/data/new");
  Type(ui::kIdPatchFile, "/out/fix.tlm");
  Press(QWizard::BackButton);
  Type(ui::kIdNewFolder, "");
  Press(QWizard::BackButton);
  Type(ui::kIdOldFolder, "bad|name");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(recorder.boxes.empty());  // no question, no check
  EXPECT_EQ(s.m_strOldFolder, "bad|name");
  EXPECT_EQ(s.m_strNewFolder, "");
  EXPECT_EQ(s.m_strPatchFile, "/out/fix.tlm");
}

TEST_F(WizardSheetTest, CancelOnPageOneKeepsTheChoiceOfTheLastNext) {
  Open();
  Click(ui::kIdChoiceApply);
  Cancel();
  EXPECT_EQ(app->m_nWizardChoice, ui::kChoiceBuild);

  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);
  Press(QWizard::BackButton);
  Click(ui::kIdChoiceBuild);
  Cancel();
  EXPECT_EQ(app->m_nWizardChoice, ui::kChoiceApply);
  // The next run opens with apply selected.
  Open();
  EXPECT_TRUE(Checked(ui::kIdChoiceApply));
}

TEST_F(WizardSheetTest, ARunThatShowsOnlyPageOneChangesNothingButTheChoice) {
  AppSettings& s = app->settings();
  s.m_strOldFolder = "/o";
  s.m_strApplyFolder = "/a";
  s.m_strPatchFile = "/p.tlm";
  auto before = Snapshot(s);
  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);  // the choice is taken
  Press(QWizard::BackButton);
  wizard->close();  // the close box
  // Page 5 was displayed: its folder is stored, as it was.
  EXPECT_EQ(Snapshot(s), before);
  EXPECT_EQ(app->m_nWizardChoice, ui::kChoiceApply);

  Open();
  Cancel();
  EXPECT_EQ(Snapshot(s), before);
}

TEST_F(WizardSheetTest, CancelOnPageSixStoresTheThreeApplySettingsAndPageFivesFolder) {
  AppSettings& s = app->settings();
  Open();
  ToPage6("/data/target");
  Type(ui::kIdApplyPatchFile, "/dl/fix.tlm");
  Click(ui::kIdBackup);
  Type(ui::kIdBackupExt, "old");
  Cancel();
  EXPECT_EQ(s.m_strApplyFolder, "/data/target");
  EXPECT_EQ(s.m_strApplyPatchFile, "/dl/fix.tlm");
  EXPECT_EQ(s.m_nBackup, 1u);
  EXPECT_EQ(s.m_strBackupExt, "old");
  // The build pages were never displayed: they stored nothing.
  EXPECT_EQ(s.m_strOldFolder, "");
}

// --- the settings both front ends share -------------------------------------------------------

TEST_F(WizardSheetTest, WhatOneFrontEndLeavesInTheSettingsTheOtherOffersNext) {
  Open();
  ToPage4("/wiz/old", "/wiz/new");
  Type(ui::kIdPatchFile, "/wiz/fix.tlm");
  Cancel();
  Open();
  ToPage6("/wiz/target");
  Type(ui::kIdApplyPatchFile, "/wiz/get.tlm");
  Cancel();

  auto frame = ui::CExpertModePropFrame::Create(*app, ui::LoadUiString(ui::kStrFrameCaption));
  ASSERT_TRUE(frame);
  frame->show();
  auto text = [](QWidget* page, int id) { return ui::S(ui::Control<QLineEdit>(page, id)->text()); };
  QWidget* build = frame->sheet()->buildPage();
  EXPECT_EQ(text(build, 1000), "/wiz/old");
  EXPECT_EQ(text(build, 1001), "/wiz/new");
  EXPECT_EQ(text(build, 1004), "/wiz/fix.tlm");
  EXPECT_EQ(text(build, 1008), "/wiz/old");
  frame->sheet()->setCurrentIndex(1);
  QWidget* apply = frame->sheet()->applyPage();
  EXPECT_EQ(text(apply, 1007), "/wiz/target");
  EXPECT_EQ(text(apply, 1004), "/wiz/get.tlm");

  // And back: the expert pages store what they hold when they go.
  ui::Control<QLineEdit>(apply, 1007)->setText(QStringLiteral("/exp/target"));
  frame->sheet()->setCurrentIndex(0);
  ui::Control<QLineEdit>(build, 1000)->setText(QStringLiteral("/exp/old"));
  frame.reset();
  Open();
  Click(ui::kIdChoiceBuild);  // the last run chose apply
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdOldFolder), "/exp/old");
  Cancel();
  Open();
  Click(ui::kIdChoiceApply);
  Press(QWizard::NextButton);
  EXPECT_EQ(Text(ui::kIdApplyFolder), "/exp/target");
}

// --- the main dialog's command -------------------------------------------------------------------

TEST_F(WizardSheetTest, TheMainDialogsWizardButtonRunsTheWizardModallyAboveIt) {
  ui::CTrelmontDlg dialog(*app);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  auto* button = ui::Control<QPushButton>(&dialog, 1001);
  ASSERT_TRUE(button && button->isEnabled());
  bool sawWizard = false;
  // The wizard's modal loop runs inside the button's command: look at it from a timer.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* running = qobject_cast<ui::CTrelmontWiz*>(QApplication::activeModalWidget());
    if (!running || sawWizard) return;
    sawWizard = true;
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(running->windowTitle(), QStringLiteral("Trelmont 向导"));
    QTest::keyClick(running->focusWidget(), Qt::Key_Escape);
  });
  watch.start(10);
  // An access key clicks its button after a short press animation.
  QTest::keyClick(&dialog, Qt::Key_W, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sawWizard && !QApplication::activeModalWidget(); }));
  EXPECT_TRUE(dialog.isEnabled());
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace tlm::test
