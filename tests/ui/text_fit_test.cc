// No text is cut off at the dialog font: every static text, button caption and check box text
// of every dialog fits its control.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "ui/app/progress_dialogs.h"
#include "ui/app/result_dialogs.h"
#include "ui/expert/expert_pages.h"
#include "ui/shell/about_box.h"
#include "ui/shell/main_dialog.h"
#include "ui/toolkit/dialog_template.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using namespace tlm::ui;

// Every problem of one window: "id: text" with what it needs and what it has.
std::vector<std::string> CutTexts(QWidget* window) {
  std::vector<std::string> problems;
  // The size printed as "has" is the whole widget's, while a label is compared by its
  // contentsRect, so for a label with a frame the room it was checked against is smaller than the
  // figure shown.
  auto report = [&](QWidget* w, const QString& text, QSize need) {
    problems.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                       std::to_string(need.width()) + "x" + std::to_string(need.height()) +
                       ", has " + std::to_string(w->width()) + "x" + std::to_string(w->height()));
  };
  for (auto* label : window->findChildren<QLabel*>()) {
    // Measured as drawn: the access key mark takes no room, so "关于(&A)..." counts as "关于(A)...".
    // Labels without text, such as one that holds a picture, have nothing to measure.
    QString text = DisplayText(label->text());
    if (text.isEmpty()) continue;
    QFontMetrics metrics(label->font());
    QRect room = label->contentsRect();
    // Wraps the text at the label's inner width. The height of 100000 is there so that it never
    // limits the result, and need.height() becomes the height of all wrapped lines. The width can
    // still exceed the room when a piece of text has no place to break, which is why both sides
    // are compared.
    QRect need = metrics.boundingRect(QRect(0, 0, room.width(), 100000),
                                      Qt::TextWordWrap | label->alignment(), text);
    if (need.height() > room.height() || need.width() > room.width()) {
      report(label, text, need.size());
    }
  }
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    QString text = DisplayText(button->text());
    if (text.isEmpty()) continue;
    QFontMetrics metrics(button->font());
    // Button texts are measured as one line, without wrapping.
    int width = metrics.horizontalAdvance(text);
    int height = metrics.height();
    if (qobject_cast<QPushButton*>(button)) {
      width += 8;  // the frame and a little air on both sides
      height += 2;
    } else {
      // A check box or radio button draws its indicator and a gap before the text, so both are
      // added from the button's own style, which has separate metrics for the two kinds.
      QStyle* style = button->style();
      bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
      width += style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth
                                        : QStyle::PM_IndicatorWidth) +
               style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                        : QStyle::PM_CheckBoxLabelSpacing);
    }
    if (width > button->width() || height > button->height()) {
      report(button, text, QSize(width, height));
    }
  }
  return problems;
}

TEST(TextFit, NoTextIsCutOffInAnyDialog) {
  // Declared before the windows so that it is destroyed after them; the main dialog and the two
  // pages are built on it.
  auto app = std::make_unique<CTrelmontApp>();
  std::vector<std::pair<const char*, std::unique_ptr<QWidget>>> windows;
  windows.emplace_back("main dialog", std::make_unique<CTrelmontDlg>(*app));
  windows.emplace_back("about box", std::make_unique<CAboutBox>(nullptr));
  windows.emplace_back("build page", std::make_unique<CBuildPatchPage>(*app, nullptr));
  windows.emplace_back("apply page", std::make_unique<CApplyPatchPage>(*app, nullptr));
  auto build = std::make_unique<CBuildProgressDlg>();
  // 100 is the percentage with the most digits, so a text that shows it is measured at its widest.
  build->SetOverallPercent(100);
  build->SetFilePercent(100);
  windows.emplace_back("build progress", std::move(build));
  auto apply = std::make_unique<CApplyProgressDlg>();
  apply->SetOverallPercent(100);
  windows.emplace_back("apply progress", std::move(apply));
  auto success = std::make_unique<CSuccessDlg>(nullptr);
  success->SetMessage("恭喜，补丁文件：/home/user/补丁/fix-1.3.tlm 已经被成功地创建！");
  windows.emplace_back("success", std::move(success));
  auto failure = std::make_unique<CFailureDlg>(nullptr);
  failure->SetMessage("当应用补丁文件进行更新操作时出现错误！");
  windows.emplace_back("failure", std::move(failure));
  auto list = std::make_unique<CErrorListDlg>(nullptr, std::vector<std::string>{"a"});
  list->SetContactLine("补丁的发布者, 发布补丁的单位");
  windows.emplace_back("error list", std::move(list));

  for (auto& [name, window] : windows) {
    for (const std::string& problem : CutTexts(window.get())) {
      // A failure here does not stop the test, so one run lists the problems of all windows.
      ADD_FAILURE() << name << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace tlm::test
