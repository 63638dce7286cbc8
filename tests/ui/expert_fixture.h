#pragma once
// The expert frame of a fresh application, shown and active, and the helpers that drive its
// pages as a user does.

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include "ui/expert/expert_frame.h"
#include "ui/expert/expert_pages.h"
#include "ui/toolkit/string_table.h"
#include "ui_fixture.h"

namespace tlm::test {

class ExpertTest : public UiTest {
 protected:
  std::unique_ptr<ui::CTrelmontApp> app;
  std::unique_ptr<ui::CExpertModePropFrame> frame;

  // Makes the application (after `prepare` has set its settings) and the shown frame.
  void Open(const std::function<void(AppSettings&)>& prepare = {}) {
    app = MakeApp();
    if (prepare) prepare(app->settings());
    frame = ui::CExpertModePropFrame::Create(*app, ui::LoadUiString(ui::kStrFrameCaption));
    ASSERT_TRUE(frame);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  }
  // Destroys the frame: its pages store their values.
  void Close() { frame.reset(); }

  ui::CBuildPatchPage* build() const { return frame->sheet()->buildPage(); }
  ui::CApplyPatchPage* apply() const { return frame->sheet()->applyPage(); }
  void ShowApplyPage() { frame->sheet()->setCurrentIndex(1); }

  static QLineEdit* Edit(QWidget* page, int id) { return ui::Control<QLineEdit>(page, id); }
  static QString Text(QWidget* page, int id) { return Edit(page, id)->text(); }
  // Replaces an edit's text by typing (ASCII text only).
  static void Type(QWidget* page, int id, const std::string& text) {
    QLineEdit* edit = Edit(page, id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
  }
  // Sets an edit's text as the page itself would (no user edit).
  static void Put(QWidget* page, int id, const std::string& text) {
    Edit(page, id)->setText(QString::fromStdString(text));
  }
  static void Click(QWidget* page, int id) { ui::Control<QAbstractButton>(page, id)->click(); }
  static bool Checked(QWidget* page, int id) {
    return ui::Control<QAbstractButton>(page, id)->isChecked();
  }

  // Runs `action`, which opens a modal dialog; `answer` gets that dialog once it is up. The
  // dialog is looked for without blocking, so a run that pumps events meanwhile goes on.
  static void WithModal(const std::function<void()>& action,
                        const std::function<void(QWidget*)>& answer) {
    bool answered = false;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal && clock.elapsed() < 10000) return;
      poll.stop();
      answered = modal != nullptr;
      if (modal) answer(modal);
    });
    poll.start(10);
    action();
    poll.stop();
    EXPECT_TRUE(answered) << "no modal dialog opened";
  }
};

}  // namespace tlm::test
