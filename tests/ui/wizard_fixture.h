#pragma once
// Helpers of the wizard's tests: a wizard over the test's own application object, driven through
// its real widgets as a user drives it, and a closer for the modal dialogs a run shows.

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/result_dialogs.h"
#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/fitted_text_edit.h"
#include "ui/toolkit/ui_text.h"
#include "ui/wizard/wizard_page.h"
#include "ui/wizard/wizard_sheet.h"
#include "ui_fixture.h"

namespace tlm::test {

// Every value of the settings by its name, as the store would receive them.
inline std::map<std::string, std::string> Snapshot(const AppSettings& settings) {
  struct Recorder : SettingsStore {
    std::map<std::string, std::string> values;
    std::optional<std::string> ReadText(std::string_view) override { return std::nullopt; }
    std::optional<uint32_t> ReadNumber(std::string_view) override { return std::nullopt; }
    void WriteText(std::string_view name, std::string_view value) override {
      values[std::string(name)] = std::string(value);
    }
    void WriteNumber(std::string_view name, uint32_t value) override {
      values[std::string(name)] = std::to_string(value);
    }
  } recorder;
  (void)SaveSettings(settings, recorder);
  return recorder.values;
}

// Closes every modal dialog that comes up above the wizard (result dialogs, the error list),
// noting its object name and, for a result dialog, its message.
class ModalCloser : public QObject {
 public:
  struct Seen {
    std::string name;
    std::string message;
  };
  std::vector<Seen> seen;

  explicit ModalCloser(QWidget* below) : m_below(below) {
    connect(&m_timer, &QTimer::timeout, this, &ModalCloser::Poll);
    m_timer.start(10);
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog || dialog == m_below || !dialog->isVisible()) return;
    Seen entry{ui::S(dialog->objectName()), {}};
    if (auto* result = qobject_cast<ui::CResultDlg*>(dialog))
      entry.message = ui::S(result->message());
    seen.push_back(entry);
    dialog->accept();
  }

  QWidget* m_below;
  QTimer m_timer;
};

class WizardTest : public UiTest {
 protected:
  std::unique_ptr<ui::CTrelmontApp> app;
  std::unique_ptr<ui::CTrelmontWiz> wizard;

  void SetUp() override { app = MakeApp(); }

  // The wizard, shown as the main dialog shows it, on page 1.
  ui::CTrelmontWiz& Open() {
    wizard = std::make_unique<ui::CTrelmontWiz>(*app, nullptr);
    wizard->show();
    wizard->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    return *wizard;
  }

  int PageNumber() const { return wizard->currentId() + 1; }
  ui::CTrelmontWizPage& Page() const { return *wizard->currentWizPage(); }
  QWidget* Control(int id) const { return ui::FindControl(&Page(), id); }
  std::string Text(int id) const {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return ui::S(edit->text());
    // A multi-line edit's text as the page takes it, with CR LF between lines.
    if (auto* edit = qobject_cast<ui::FittedTextEdit*>(control)) return ui::S(edit->TextWithCrLf());
    ADD_FAILURE() << "no text control " << id;
    return {};
  }
  bool Checked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button && button->isChecked();
  }

  // Types `text` into the focused `widget`: key by key, or for text beyond ASCII in one key event
  // carrying it, as an input method delivers it.
  static void Keys(QWidget* widget, const std::string& text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      QTest::keyClicks(widget, QString::fromStdString(text));
      return;
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ui::Q(text));
    QApplication::sendEvent(widget, &press);
  }

  // Replaces a field's text as the user would, by selecting it all and typing.
  void Type(int id, const std::string& text) {
    QWidget* control = Control(id);
    ASSERT_NE(control, nullptr) << id;
    control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->selectAll();
      if (text.empty()) {
        QTest::keyClick(edit, Qt::Key_Delete);
      } else {
        Keys(edit, text);
      }
    } else if (auto* edit = qobject_cast<QTextEdit*>(control)) {
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      Keys(edit, text);
    } else {
      FAIL() << "not an edit: " << id;
    }
  }
  // Clicks a button; a check box or radio button on its box, which is left of its text.
  void Click(int id) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    ASSERT_NE(button, nullptr) << id;
    if (qobject_cast<QPushButton*>(button)) {
      QTest::mouseClick(button, Qt::LeftButton);
    } else {
      QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
  }
  void SetChecked(int id, bool on) {
    if (Checked(id) != on) Click(id);
  }
  void Press(QWizard::WizardButton which) {
    QAbstractButton* button = wizard->button(which);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << which;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void Cancel() { Press(QWizard::CancelButton); }

  // The focused control's id, or -1.
  int FocusId() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return -2;
    return focus->objectName().startsWith(QLatin1String("id")) ? focus->objectName().mid(2).toInt()
                                                               : -2;
  }

  // From page 1 to page 4 with the given folders (page 2's and page 3's fields typed over).
  void ToPage4(const std::string& oldFolder, const std::string& newFolder) {
    Press(QWizard::NextButton);
    Type(ui::kIdOldFolder, oldFolder);
    Press(QWizard::NextButton);
    Type(ui::kIdNewFolder, newFolder);
    Press(QWizard::NextButton);
    ASSERT_EQ(PageNumber(), 4);
  }
  // From page 1 to page 6 with the given apply folder.
  void ToPage6(const std::string& folder) {
    Click(ui::kIdChoiceApply);
    Press(QWizard::NextButton);
    Type(ui::kIdApplyFolder, folder);
    Press(QWizard::NextButton);
    ASSERT_EQ(PageNumber(), 6);
  }
};

}  // namespace tlm::test
