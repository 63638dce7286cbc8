// The layer every page is built on: the page base and its sheet protocol, the field binding, the
// two control kinds of the side dialogs, Enter, the file-dialog interface and the shared commands.

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ui/app/dialog_page.h"
#include "ui/app/page_sheet.h"
#include "ui/app/patch_commands.h"
#include "ui/toolkit/fitted_text_edit.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/window_place.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ui::ControlKind;
using ui::ControlSpec;
using ui::DialogTemplate;

// Tests the page layer without the real pages, on small templates that BuildControls turns into
// widgets with known ids. ProbePage logs each protocol call and counts reactions, so a test drives
// a page directly or through a PageSheet and then compares the log. Values move between its
// members and its controls through the binding: Show writes them to the controls and Take reads
// them back. The remaining tests cover the list and text controls, the string table and the
// patch-file browser with its extension rule.
constexpr ControlSpec kPageControls[] = {
    {ui::kNoId, ControlKind::kRightText, "名字：", 7, 7, 40, 8},
    {100, ControlKind::kEdit, nullptr, 50, 6, 100, 14},
    {101, ControlKind::kCheckBox, "开关", 50, 24, 60, 10},
    {102, ControlKind::kPushButton, "按钮(&B)", 50, 40, 50, 14},
};
constexpr DialogTemplate kPage{777, "试验页", 200, 80, kPageControls};

// A page that records the protocol's calls and binds two fields.
class ProbePage : public ui::DialogPage {
 public:
  // Hands the base its template and help topic 42, then ties control 100 to name and control 101
  // to flag by address. The page must therefore stay where it is while it is in use. The three
  // reactions just count, so a test can tell a user's action from a value the page shows.
  ProbePage(ui::CTrelmontApp& app, QWidget* parent) : DialogPage(app, kPage, 42, parent) {
    m_binding.Text(100, &name).Flag(101, &flag);
    OnEdited(100, [this] { ++edits; });
    OnClicked(101, [this] { ++clicks; });
    OnClicked(102, [this] { ++presses; });
  }
  std::vector<std::string> calls;
  std::string name;
  bool flag = false;
  bool allowLeave = true;
  int edits = 0, clicks = 0, presses = 0;

 protected:
  void OnInitDialog() override { calls.push_back("init"); }
  void OnSetActive() override { calls.push_back("active"); }
  // The call is logged before the answer is given, so a refused attempt to leave appears in the
  // log as well.
  bool OnKillActive() override {
    calls.push_back("leave");
    return allowLeave;
  }
  void OnCancel() override { calls.push_back("cancel"); }
  void OnClose() override { calls.push_back("close"); }
  void OnDestroy() override { calls.push_back("destroy"); }
};

using PageToolkitTest = UiTest;

TEST_F(PageToolkitTest, BuildControlsNamesThePageAndTheProtocolRunsInitOnceAndDestroyOnce) {
  auto app = MakeApp();
  std::vector<std::string> first, second;
  {
    ui::PageSheet sheet(nullptr);
    auto* a = new ProbePage(*app, &sheet);
    auto* b = new ProbePage(*app, &sheet);
    sheet.AddPage(a);
    sheet.AddPage(b);
    EXPECT_EQ(a->objectName(), "dialog777");
    EXPECT_EQ(sheet.tabText(0), "试验页");
    sheet.Start();
    sheet.setCurrentIndex(1);
    sheet.setCurrentIndex(0);
    // A page that refuses to be left keeps its tab.
    a->allowLeave = false;
    sheet.setCurrentIndex(1);
    EXPECT_EQ(sheet.currentIndex(), 0);
    a->Help();
    sheet.CloseRequest();
    sheet.DestroyPages();
    sheet.DestroyPages();
    // The logs are copied out because the pages are children of the sheet and are deleted with it
    // at the end of this block.
    first = a->calls;
    second = b->calls;
  }
  // Start gives init and active; going to the second tab gives leave, coming back gives active
  // without another init. The refused switch adds the second leave, CloseRequest adds close, and
  // the two DestroyPages calls add a single destroy.
  EXPECT_EQ(first, (std::vector<std::string>{"init", "active", "leave", "active", "leave", "close",
                                             "destroy"}));
  // The second page gets init when it is first shown, not when it is added. It has no close entry,
  // because it is not the current page when the sheet is asked to close.
  EXPECT_EQ(second, (std::vector<std::string>{"init", "active", "leave", "destroy"}));
  EXPECT_EQ(helpTopics, (std::vector<int>{42}));

  // A page never shown gets no cancel, close or destroy: it has nothing to store.
  ProbePage unseen(*app, nullptr);
  unseen.Cancel();
  unseen.CloseRequest();
  unseen.Destroy();
  EXPECT_TRUE(unseen.calls.empty());
}

TEST_F(PageToolkitTest, TakeAndShowCopyFieldsAndOnlyUserEditsRunTheReactions) {
  auto app = MakeApp();
  ProbePage page(*app, nullptr);
  page.name = "旧值";
  page.flag = true;
  page.Show();
  auto* edit = ui::Control<QLineEdit>(&page, 100);
  auto* box = ui::Control<QCheckBox>(&page, 101);
  EXPECT_EQ(edit->text(), "旧值");
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(page.edits + page.clicks, 0) << "what the page shows is not an edit";

  page.show();
  edit->setFocus();
  QTest::keyClicks(edit, "x");
  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_EQ(page.edits, 1);
  EXPECT_EQ(page.clicks, 1);
  page.Take();
  EXPECT_EQ(page.name, "旧值x");
  EXPECT_FALSE(page.flag);
}

TEST_F(PageToolkitTest, EnterPressesTheFocusedButtonElseTheHostsDefaultButton) {
  auto app = MakeApp();
  ProbePage page(*app, nullptr);
  QPushButton next(QStringLiteral("下一步"));
  int nexts = 0;
  QObject::connect(&next, &QPushButton::clicked, [&] { ++nexts; });
  page.show();
  next.show();
  auto* button = ui::FindControl(&page, 102);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(page.presses, 1);
  // Without a default button, Enter in an edit does nothing on a page.
  auto* edit = ui::FindControl(&page, 100);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(nexts, 0);
  page.SetDefaultButton([&] { return &next; });
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(nexts, 1);
  // Still 1 from the direct press: Enter in the edit goes to the host's button and does not press
  // the page's own button 102.
  EXPECT_EQ(page.presses, 1);
  next.setEnabled(false);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(nexts, 1);
}

TEST_F(PageToolkitTest, SheetPutsTheFocusOnThePagesFirstFieldAndCtrlTabSwitchesPages) {
  auto app = MakeApp();
  QWidget window;
  // The window owns the sheet and the sheet owns the pages, so nothing is deleted by hand. The
  // application is declared before the window and is therefore destroyed after the pages that
  // refer to it.
  auto* sheet = new ui::PageSheet(&window);
  auto* a = new ProbePage(*app, sheet);
  auto* b = new ProbePage(*app, sheet);
  sheet->AddPage(a);
  sheet->AddPage(b);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return QApplication::focusWidget() == ui::FindControl(a, 100); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(sheet->currentIndex(), 1);
  EXPECT_EQ(QApplication::focusWidget(), ui::FindControl(b, 100));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                  Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sheet->currentIndex(), 0);
}

constexpr ControlSpec kListAndTextControls[] = {
    {1, ControlKind::kListBox, nullptr, 7, 7, 100, 40, ui::kMultiSelect | ui::kSorted},
    {2, ControlKind::kMultiLineEdit, nullptr, 7, 50, 100, 20},
    {3, ControlKind::kDefPushButton, "确定", 7, 75, 50, 14},
};
constexpr DialogTemplate kListAndText{778, "试验", 120, 95, kListAndTextControls};

TEST_F(PageToolkitTest, SortedListTogglesAndTheFittedEditRefusesWhatDoesNotFit) {
  QDialog dialog;
  ui::BuildControls(&dialog, kListAndText);
  int oks = 0;
  QObject::connect(ui::Control<QPushButton>(&dialog, 3), &QPushButton::clicked, [&] { ++oks; });
  dialog.show();
  // The rows need their final positions before the mouse clicks below can be aimed at them.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

  auto* list = ui::Control<QListWidget>(&dialog, 1);
  list->addItems({"c", "a", "b"});
  EXPECT_EQ(list->item(0)->text(), "a");
  EXPECT_EQ(list->item(2)->text(), "c");
  // Each click switches one row and leaves the others as they are: rows 0 and 2 are on after two
  // clicks, and a third click on row 0 leaves just c. The event goes to the viewport because the
  // item rectangles are in its coordinates.
  auto click = [&](int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  };
  click(0);
  click(2);
  EXPECT_EQ(list->selectedItems().size(), 2);
  click(0);
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems()[0]->text(), "c");

  auto* edit = ui::Control<ui::FittedTextEdit>(&dialog, 2);
  edit->setFocus();
  QTest::keyClicks(edit, "one");
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(edit, "two");
  EXPECT_EQ(edit->TextWithCrLf(), "one\r\ntwo");
  // Enter is the dialog's: OK.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(oks, 1);
  // Line breaks until one does not fit: refused with a beep, the text stays.
  for (int i = 0; i < 20 && edit->refusals() == 0; ++i) {
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  }
  // The loop ends at the first refusal, so the count is exactly one; its limit of 20 keeps it
  // finite if no refusal came.
  EXPECT_EQ(edit->refusals(), 1);
  EXPECT_TRUE(edit->Fits());
  // Wrapped text counts its wrapped lines: a long run of typing stops at the field's end.
  QTest::keyClicks(edit, QString(400, QLatin1Char('x')));
  EXPECT_TRUE(edit->Fits());
  // Keys past the end are refused one by one, so the count grows beyond the earlier line break.
  EXPECT_GT(edit->refusals(), 1);
  edit->SetTextWithCrLf(QStringLiteral("a\r\nb"));
  EXPECT_EQ(edit->toPlainText(), "a\nb");
}

TEST_F(PageToolkitTest, StringTableHoldsEveryNumberedStringOnce) {
  EXPECT_EQ(ui::LoadUiString(103), "Trelmont 1.3");
  EXPECT_EQ(ui::LoadUiString(128), "你输入的值必须是数字。请在选择『确定』前纠正好。");
  EXPECT_EQ(ui::LoadUiString(120), "Trelmont 错误");
  EXPECT_EQ(ui::LoadUiString(105), "要想构造补丁文件你必须指定两个文件夹。");
  EXPECT_TRUE(ui::LoadUiString(127).startsWith("在 Trelmont 文件夹中无法找到文件“TlApply.exe”"));
  EXPECT_TRUE(ui::LoadUiString(102).isEmpty());
  // The spare width is 101 - 50 = 51 and half of it, rounded down, is 25, so x is 10 + 25 = 35.
  // The spare height is 51 - 20 = 31, half is 15, and y is 20 + 15 = 35.
  EXPECT_EQ(ui::CentredIn(QRect(10, 20, 101, 51), QSize(50, 20)), QRect(35, 35, 50, 20));
}

TEST_F(PageToolkitTest, PatchFileBrowserAsksWithThePatternAndForcesTheExtension) {
  auto app = MakeApp();
  QWidget owner;
  ui::BuildCommands commands(*app, &owner);
  // The answers are used in order, one for each browse below; the empty one stands for a cancelled
  // dialog and must come back as no value, not as an empty path.
  files->answers = {QStringLiteral("/out/new"), QStringLiteral("/out/v1.0/fix.tlm"), std::nullopt};
  EXPECT_EQ(commands.BrowsePatchFile(false), "/out/new.tlm");
  EXPECT_EQ(commands.BrowsePatchFile(true), "/out/v1.0/fix.exe");
  EXPECT_EQ(commands.BrowsePatchFile(false), std::nullopt);
  ASSERT_EQ(files->requests.size(), 3u);
  const auto& asked = files->requests[1];
  EXPECT_EQ(asked.kind, ScriptedFileDialogs::Request::kSave);
  EXPECT_EQ(asked.owner, &owner);
  EXPECT_EQ(asked.request.title, "保存补丁文件为...");
  EXPECT_EQ(asked.request.initialName, "*.exe");
  EXPECT_EQ(asked.request.filter, "*.exe");
  EXPECT_TRUE(asked.request.hideReadOnly);
  EXPECT_TRUE(asked.request.confirmOverwrite);

  const std::pair<const char*, const char*> cases[] = {
      {"/out/patch.tlm", "/out/patch.exe"},
      {"/build.old/patch", "/build.old/patch.exe"},
      {"", ""},
  };
  for (auto [from, to] : cases) {
    EXPECT_EQ(ui::ForcePatchExtension(from, true), to);
    // Starting from the .exe name or from the original name has to give the same .tlm name:
    // /build.old/patch.exe and /build.old/patch both end as /build.old/patch.tlm. Switching the
    // extension back and forth thus adds no second extension.
    EXPECT_EQ(ui::ForcePatchExtension(to, false), ui::ForcePatchExtension(from, false));
  }
  EXPECT_EQ(ui::ForcePatchExtension("/build.old/patch", false), "/build.old/patch.tlm");
}

}  // namespace
}  // namespace tlm::test
