// The toolkit: dialog font and units, dialogs built from tables, the Qt prompt, the settings store.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "ui/expert/expert_pages.h"
#include "ui/shell/main_dialog.h"
#include "ui/toolkit/dialog_font.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/qt_prompt.h"
#include "ui/toolkit/qt_settings_store.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using namespace tlm::ui;

TEST(DialogFont, SongFaceFirstThenNotoSerifThenTheSystemsChineseFace) {
  const QStringList sc = {"Noto Sans CJK SC", "Noto Serif CJK SC", "AR PL UMing CN"};
  // Inputs and expected choice of one call. In the first case both "宋体" and "Noto Serif CJK SC"
  // are installed and "宋体" wins. In the fourth neither is, and "Source Han Serif SC" is taken from
  // the Chinese families although "WenQuanYi Zen Hei" stands before it; the fifth shows that face
  // chosen when it is the sole one.
  struct Case {
    QStringList installed, chinese;
    QString chosen;
  } cases[] = {
      {{"DejaVu Sans", "宋体", "Noto Serif CJK SC"}, sc, "宋体"},
      {{"SimSun", "Noto Serif CJK SC"}, sc, "SimSun"},
      {{"DejaVu Sans", "Noto Serif CJK SC"}, sc, "Noto Serif CJK SC"},
      {{"DejaVu Sans"}, {"WenQuanYi Zen Hei", "Source Han Serif SC"}, "Source Han Serif SC"},
      {{"DejaVu Sans"}, {"WenQuanYi Zen Hei"}, "WenQuanYi Zen Hei"},
      {{"DejaVu Sans"}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseDialogFamily(c.installed, c.chinese), c.chosen);
  // This machine has fonts-noto-cjk.
  EXPECT_EQ(DialogFont().family(), "Noto Serif CJK SC");
  EXPECT_EQ(DialogFont().pointSize(), 9);
}

TEST(DialogUnits, ConvertWithTheFontsAverageWidthAndHeight) {
  // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY, with halves
  // rounded up: 31 * 6 / 4 = 46.5 gives 47, 226 * 12 / 8 = 339, 98 * 6 / 4 = 147 and 14 * 12 / 8 =
  // 21.
  DialogUnits units{6, 12};
  EXPECT_EQ(units.Rect(31, 226, 98, 14), QRect(47, 339, 147, 21));
  DialogUnits noto = DialogUnits::ForFont(DialogFont());
  QFontMetrics metrics(DialogFont());
  // The fractional height is rounded up, so a line of text is never taller than baseY.
  EXPECT_EQ(noto.baseY, static_cast<int>(std::ceil(QFontMetricsF(DialogFont()).height())));
  int alphabet = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // The average width of the 52 letters, rounded to the nearest pixel in integer arithmetic: an
  // alphabet 338 wide gives 338 / 26 = 13, then (13 + 1) / 2 = 7 for an average of 6.5.
  EXPECT_EQ(noto.baseX, (alphabet / 26 + 1) / 2);

  // A dialog built from its table: size and places in those units.
  auto app = std::make_unique<CTrelmontApp>();
  CTrelmontDlg dialog(*app);
  EXPECT_EQ(dialog.size(), QSize(noto.X(338), noto.Y(247)));
  EXPECT_EQ(FindControl(&dialog, kIdExpertMode)->geometry(), noto.Rect(31, 226, 98, 14));
  // The picture control takes its bitmap's size plus the frame, centred in its table place.
  QRect place = noto.Rect(31, 107, 215, 113);
  QRect picture = FindControl(&dialog, kIdMainPicture)->geometry();
  // These are pixels, not dialog units: the picture keeps this size whatever the font, while its
  // place in the table grows with it.
  EXPECT_EQ(picture.size(), QSize(322, 184));
  // One pixel of tolerance, because centring an odd remainder and QRect::center() both round to
  // whole pixels.
  EXPECT_LE(std::abs(picture.center().x() - place.center().x()), 1);
  EXPECT_LE(std::abs(picture.center().y() - place.center().y()), 1);
}

TEST(DialogTemplate, NamesTabOrderAccessKeysAndTheDefaultButton) {
  QWidget page;
  BuildControls(&page, ApplyPageTemplate());
  // objectName carries the id; tab order is table order over the controls that take the focus.
  const int order[] = {1007, 1008, 1004, 1009, 1011, 1012, 1006, 1013, 1010};
  // Steps along Qt's focus chain, past widgets such as labels that Tab does not stop at. It moves
  // before it tests, so it never answers with the starting widget without going round the circular
  // chain. The chain must hold at least one tab stop, or the loop does not end.
  auto nextTabStop = [](QWidget* w) {
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
  };
  // Compares neighbours, so the nine ids give eight checks, from 1007 -> 1008 to 1013 -> 1010. The
  // step from the last control back to the first is not checked.
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    QWidget* from = FindControl(&page, order[i]);
    // Must stop the test here, as nextTabStop dereferences the pointer.
    ASSERT_TRUE(from) << order[i];
    EXPECT_EQ(nextTabStop(from), FindControl(&page, order[i + 1])) << order[i];
  }
  // A text's access key leads to the next control: "文件夹(&F)：" to the folder field.
  QLabel* folderLabel = nullptr;
  for (auto* label : page.findChildren<QLabel*>()) {
    if (label->text() == "文件夹(&F)：") folderLabel = label;
  }
  ASSERT_TRUE(folderLabel);
  // QLabel hands its shortcut to its buddy, so Alt+F puts the focus in control 1007.
  EXPECT_EQ(folderLabel->buddy(), FindControl(&page, 1007));
  EXPECT_EQ(Control<QCheckBox>(&page, 1011)->text(), "创建原始文件的备份(&B)");

  auto app = std::make_unique<CTrelmontApp>();
  CTrelmontDlg dialog(*app);
  int defaults = 0;
  // isDefault() adds 0 or 1, which makes the sum the number of default buttons. The check for
  // exactly one comes first, then the one that it is the exit button.
  for (auto* button : dialog.findChildren<QPushButton*>()) defaults += button->isDefault();
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(Control<QPushButton>(&dialog, kIdExit)->isDefault());
  EXPECT_EQ(DisplayText("关于(&A)..."), "关于(A)...");
  // A doubled mark stands for a real ampersand and is shown as one.
  EXPECT_EQ(DisplayText("A && B"), "A & B");
}

TEST(QtPrompt, PassesCaptionTextIconButtonsAndOwnerThrough) {
  QtPrompt prompt;
  BoxRecorder recorder;
  // Two answers serve three boxes: the recorder replies to a box with just an OK button without
  // taking from the queue. The yes/no question therefore gets true and the OK/Cancel one false.
  recorder.answers = {true, false};
  prompt.SetBoxFunction(recorder.Function());
  QWidget page, progress;
  prompt.SetOwner(&page);
  prompt.Message("无法创建日志文件！！！", "", PromptIcon::kNone, PromptOwner::kMainWindow);
  EXPECT_TRUE(prompt.AskYesNo(QuestionId::kCancelBuild, "真的要取消吗？", "", PromptIcon::kQuestion,
                              PromptOwner::kProgress));
  // From here on kProgress leads to this widget; the question before it fell back to the owner set
  // with SetOwner.
  prompt.SetProgressOwner(&progress);
  EXPECT_FALSE(prompt.AskOkCancel(QuestionId::kInsertPart, "请插入磁盘", "Trelmont 错误",
                                  PromptIcon::kWarning, PromptOwner::kProgress));
  // Asserted, since the lines below index the recorded boxes.
  ASSERT_EQ(recorder.boxes.size(), 3u);
  EXPECT_EQ(recorder.boxes[0].text, "无法创建日志文件！！！");
  EXPECT_EQ(recorder.boxes[0].buttons, BoxRequest::kOk);
  EXPECT_EQ(recorder.boxes[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(recorder.boxes[0].owner, &page);
  EXPECT_EQ(recorder.boxes[1].buttons, BoxRequest::kYesNo);
  EXPECT_EQ(recorder.boxes[1].icon, QMessageBox::Question);
  EXPECT_EQ(recorder.boxes[1].owner, &page);  // no progress dialog yet
  EXPECT_EQ(recorder.boxes[2].caption, "Trelmont 错误");
  EXPECT_EQ(recorder.boxes[2].buttons, BoxRequest::kOkCancel);
  EXPECT_EQ(recorder.boxes[2].icon, QMessageBox::Warning);
  EXPECT_EQ(recorder.boxes[2].owner, &progress);
}

TEST(QtPrompt, TheRealBoxShowsTheTextsAndAnswersWithTheButtonPressed) {
  QWidget owner;
  owner.show();
  for (bool pressYes : {true, false}) {
    QString caption, text;
    QStringList buttons;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Has to be queued before ShowMessageBox, which does not return until the box is answered; the
    // action then runs from the box's own event loop. What the checks need is copied out here
    // while the box still exists.
    Later([&] {
      auto* box = qobject_cast<QMessageBox*>(WaitForModal());
      ASSERT_TRUE(box);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      parent = box->parentWidget();
      for (auto* button : box->buttons()) buttons << button->text();
      // Pressing comes last, after the texts have been collected, because the click closes the
      // box.
      for (auto* button : box->buttons()) {
        if (button->text() == (pressYes ? "是(&Y)" : "否(&N)")) button->click();
      }
    });
    BoxRequest request{"你想执行它吗？", "Trelmont 问题", QMessageBox::Question, BoxRequest::kYesNo,
                       &owner};
    EXPECT_EQ(QtPrompt::ShowMessageBox(request), pressYes);
    EXPECT_EQ(caption, "Trelmont 问题");
    EXPECT_EQ(text, "你想执行它吗？");
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(parent, &owner);
    // Sorted so that the check does not depend on the order in which the box lists its buttons; by
    // code point "否" comes before "是".
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"否(&N)", "是(&Y)"}));
  }
}

TEST(QtPrompt, WaitCursorNestsAndBoxesShowTheArrow) {
  QtPrompt prompt;
  // Starts as a shape that no check expects, so the arrow check below fails if the box function is
  // not called.
  Qt::CursorShape during = Qt::BlankCursor;
  prompt.SetBoxFunction([&](const BoxRequest&) {
    during = QApplication::overrideCursor()->shape();
    return true;
  });
  {
    WaitCursor outer(prompt);
    // The second wait cursor lies on top of the first, and the two are released in reverse order
    // at the end of the block.
    WaitCursor inner(prompt);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    prompt.Message("x", "", PromptIcon::kNone, PromptOwner::kMainWindow);
    EXPECT_EQ(during, Qt::ArrowCursor);
    // The arrow holds just while the box is up; afterwards the wait cursor must be back.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  // Null means that Qt's stack of override cursors is empty, so each cursor set above was also
  // taken off.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtSettingsStore, KeepsKindsAndTextsWithLineBreaks) {
  TempFolder tmp;
  QString file = QString::fromStdString((tmp / "s.ini").string());
  {
    // The inner block ends this store before a second one opens the same file, so the values below
    // come through a new object and not the one that wrote them.
    auto store = QtSettingsStore::ForFile(file);
    AppSettings settings;
    // Both kinds of line break, and characters that have a meaning of their own in an INI file:
    // the equals sign, the semicolon and the brackets. The backslash in the folder below is
    // another, as it starts an escape sequence there.
    settings.m_strDialogText = "第一行\n第二行\r\n= ; [x]";
    settings.m_strOldFolder = "C:\\old";
    settings.m_nSplitSize = 65535;
    settings.m_nDefaultEqualsNew = 0;
    ASSERT_TRUE(SaveSettings(settings, *store).ok());
  }
  auto store = QtSettingsStore::ForFile(file);
  AppSettings loaded = LoadSettings(*store);
  EXPECT_EQ(loaded.m_strDialogText, "第一行\n第二行\r\n= ; [x]");
  EXPECT_EQ(loaded.m_strOldFolder, "C:\\old");
  EXPECT_EQ(loaded.m_nSplitSize, 65535);
  EXPECT_EQ(loaded.m_nDefaultEqualsNew, 0u);
  EXPECT_EQ(store->ReadNumber("OldFolder"), std::nullopt);  // a text is no number
  EXPECT_EQ(store->ReadText("Missing"), std::nullopt);

  // The native store sits under the organisation "Quenmarsh", named after the program.
  QtSettingsStore native(QStringLiteral("trelmont"));
  // Just the end of the path is compared, as the folder before it depends on the user's
  // configuration directory.
  EXPECT_TRUE(native.fileName().endsWith("Quenmarsh/trelmont.conf"))
      << native.fileName().toStdString();
}

}  // namespace
}  // namespace tlm::test
