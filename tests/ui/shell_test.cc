// The application's start and end, the main dialog's buttons and keys, and the expert frame.

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include "ui/app/result_dialogs.h"
#include "ui/expert/expert_frame.h"
#include "ui/pictures/dib_static.h"
#include "ui/shell/main_dialog.h"
#include "ui/shell/program.h"
#include "ui_fixture.h"

namespace tlm::test {
namespace {

using ui::CTrelmontApp;
using ui::CTrelmontDlg;

// A store that checks, at every read and write, what the test says must hold then.
class WatchingStore : public SettingsStore {
 public:
  // Both hooks are optional, and each call tests them first, since calling an empty std::function
  // throws. They run before the lookup or the recording, so a test sees the state at the moment of
  // access.
  std::function<void()> onRead, onWrite;
  // The names of text and number settings go into one list in the order of writing, which lets a
  // test compare the whole sequence.
  std::vector<std::string> written;
  std::map<std::string, std::string> texts;

  std::optional<std::string> ReadText(std::string_view name) override {
    if (onRead) onRead();
    // The map's default comparator can't search by string_view, so the name is copied into a
    // string.
    auto it = texts.find(std::string(name));
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  // No number is ever found, so numeric settings keep their defaults with this store.
  std::optional<uint32_t> ReadNumber(std::string_view) override {
    if (onRead) onRead();
    return std::nullopt;
  }
  void WriteText(std::string_view name, std::string_view value) override {
    if (onWrite) onWrite();
    written.emplace_back(name);
    texts[std::string(name)] = std::string(value);
  }
  void WriteNumber(std::string_view name, uint32_t) override {
    if (onWrite) onWrite();
    written.emplace_back(name);
  }
};

class ShellTest : public UiTest {
 protected:
  // Runs the program with `action` posted into its loop; fails the test (and ends the run) when
  // the main dialog has not ended within five seconds.
  int RunWith(CTrelmontApp& app, std::function<void(CTrelmontDlg&)> action) {
    bool timedOut = false;
    Later([&] {
      CTrelmontDlg& dialog = *static_cast<CTrelmontDlg*>(app.mainWindow());
      // Access keys and shortcuts need the active window.
      dialog.activateWindow();
      (void)QTest::qWaitForWindowActive(&dialog, 1000);
      action(dialog);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      timedOut = true;
      if (auto* modal = QApplication::activeModalWidget()) modal->close();
      if (app.mainWindow()) app.mainWindow()->done(0);
    });
    watchdog.start(5000);
    int code = ui::RunTrelmont(app);
    EXPECT_FALSE(timedOut) << "the program did not end";
    return code;
  }
};

TEST_F(ShellTest, LogIsCreatedBeforeSettingsAreReadAndSettingsAreWrittenAfterTheFrameIsGone) {
  auto store = std::make_unique<WatchingStore>();
  // Ownership moves to the application through the options. This pointer stays usable because the
  // application lives until the end of the test.
  WatchingStore* watch = store.get();
  std::vector<std::string> steps;
  int readsWithoutLog = 0;
  watch->onRead = [&] {
    if (!std::filesystem::exists(logFile())) ++readsWithoutLog;
  };
  // A QPointer turns null when the frame is destroyed, so the write hook can tell a frame that
  // still exists from one that is gone.
  QPointer<ui::CExpertModePropFrame> frame;
  bool wroteWhileFrameAlive = false;
  watch->onWrite = [&] {
    if (frame) wroteWhileFrameAlive = true;
  };
  ui::AppOptions options;
  options.store = std::move(store);
  options.onStep = [&](const char* step) { steps.emplace_back(step); };
  auto app = MakeApp(std::move(options));

  // The log step has to come before the settings step so that reading the settings can already be
  // logged; the read hook checks the same order against the file on disk.
  EXPECT_EQ(steps, (std::vector<std::string>{"store", "log", "settings"}));
  EXPECT_EQ(readsWithoutLog, 0);
  EXPECT_TRUE(watch->written.empty()) << "nothing is written before the end";

  // Changed in memory only. It must reach the store in the final save, which is checked by value
  // below.
  app->settings().m_strOldFolder = "/srv/old";
  int code = RunWith(*app, [&](CTrelmontDlg& dialog) {
    dialog.OnExpertMode();
    frame = dialog.expertFrame();
    ASSERT_TRUE(frame);
    frame->close();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(wroteWhileFrameAlive);
  // ASSERT, because the loop indexes both sequences by the same position and must not run past the
  // shorter one.
  ASSERT_EQ(watch->written.size(), std::size(kSettingsSaveOrder));
  for (size_t i = 0; i < watch->written.size(); ++i) {
    EXPECT_EQ(watch->written[i], kSettingsSaveOrder[i]);
  }
  EXPECT_EQ(watch->texts["OldFolder"], "/srv/old");
}

TEST_F(ShellTest, ALogThatCannotBeCreatedIsReportedAndStartUpGoesOn) {
  ui::AppOptions options;
  // The parent folder doesn't exist, so the log file can't be created there.
  options.logPath = tmp / "no such folder" / "TrelmontLogFile.txt";
  std::vector<std::string> steps;
  options.onStep = [&](const char* step) { steps.emplace_back(step); };
  auto app = MakeApp(std::move(options));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "无法创建日志文件！！！");
  // The log step is reported even though it failed, and the settings are still read afterwards:
  // the backup extension has its default.
  EXPECT_EQ(steps, (std::vector<std::string>{"store", "log", "settings"}));
  EXPECT_EQ(app->settings().m_strBackupExt, "bak");
}

TEST_F(ShellTest, SettingsWrittenByOneRunAreReadByTheNext) {
  {
    auto app = MakeApp();
    EXPECT_EQ(app->settings().m_strBackupExt, "bak");
    EXPECT_EQ(app->settings().m_nDefaultEqualsNew, 1u);
    // A text with a carriage return, a line feed and Chinese characters must survive the settings
    // file unchanged.
    app->settings().m_strDialogText = "第一行\r\n第二行";
    app->settings().m_nSplitSize = 1440;
    // The settings are saved as part of ending a run, so changing them in memory isn't enough; the
    // program has to start and exit. The block then destroys the first application before the
    // second reads the file.
    RunWith(*app, [](CTrelmontDlg& dialog) { dialog.OnExit(); });
  }
  auto app = MakeApp();
  EXPECT_EQ(app->settings().m_strDialogText, "第一行\r\n第二行");
  EXPECT_EQ(app->settings().m_nSplitSize, 1440);
}

// Every way to end the main dialog ends the program with exit code 0 and writes the settings.
TEST_F(ShellTest, ExitButtonEnterEscAndCloseBoxEndTheProgram) {
  const std::vector<std::pair<const char*, std::function<void(CTrelmontDlg&)>>> ways = {
      {"exit button", [](CTrelmontDlg& d) { ui::Control<QPushButton>(&d, ui::kIdExit)->click(); }},
      {"Enter", [](CTrelmontDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }},
      {"Esc", [](CTrelmontDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close box", [](CTrelmontDlg& d) { d.close(); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    std::filesystem::remove(settingsFile());
    auto app = MakeApp();
    bool expertOpened = false;
    int code = RunWith(*app, [&](CTrelmontDlg& dialog) {
      ASSERT_TRUE(dialog.isVisible());
      way(dialog);
      QTimer::singleShot(0, [&] { expertOpened = dialog.expertFrame() != nullptr; });
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(expertOpened);
    EXPECT_TRUE(std::filesystem::exists(settingsFile()));
  }
}

// As on the platform the dialogs come from, Enter presses the focused push button.
TEST_F(ShellTest, EnterOnTheFocusedExpertButtonOpensExpertMode) {
  auto app = MakeApp();
  bool expertOpened = false;
  RunWith(*app, [&](CTrelmontDlg& dialog) {
    QWidget* expert = ui::FindControl(&dialog, ui::kIdExpertMode);
    expert->setFocus();
    QTest::keyClick(expert, Qt::Key_Return);
    expertOpened = dialog.expertFrame() != nullptr;
    if (dialog.expertFrame()) dialog.expertFrame()->close();
  });
  EXPECT_TRUE(expertOpened);
}

TEST_F(ShellTest, MainDialogShowsItsTableAndStaysOutOfSightUntilTheTimerFires) {
  auto app = MakeApp();
  CTrelmontDlg dialog(*app);
  EXPECT_EQ(dialog.windowTitle(), "Trelmont 1.3");
  EXPECT_TRUE(ui::Control<QPushButton>(&dialog, ui::kIdExit)->isDefault());
  auto* wizard = ui::Control<QPushButton>(&dialog, ui::kIdWizard);
  ASSERT_TRUE(wizard);
  EXPECT_EQ(wizard->text(), "向导模式(&W)");
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

  // The real delay: hidden first, then shown, centred.
  auto delayed = std::make_unique<CTrelmontApp>([&] {
    ui::AppOptions o;
    o.store = ui::QtSettingsStore::ForFile(QString::fromStdString((tmp / "d.ini").string()));
    o.logPath = tmp / "d.log";
    // A delay long enough for the hidden state to be seen right after Start returns; the dialog
    // then has up to 2 seconds to appear.
    o.appearDelayMs = 150;
    o.splash = false;
    return o;
  }());
  delayed->InitInstance();
  CTrelmontDlg late(*delayed);
  late.Start();
  EXPECT_FALSE(late.isVisible());
  // Its picture is bitmap 130.
  auto* picture = ui::Control<ui::CDibStatic>(&late, ui::kIdMainPicture);
  ASSERT_TRUE(picture);
  // Loading is checked before the width is read, because the picture is dereferenced on the next
  // line.
  ASSERT_TRUE(picture->Dib());
  EXPECT_EQ(picture->Dib()->DibWidth(), 320);
  EXPECT_TRUE(QTest::qWaitFor([&] { return late.isVisible(); }, 2000));
}

TEST_F(ShellTest, AboutButtonOpensTheAboutBoxAndTheDialogGoesOn) {
  auto app = MakeApp();
  QString caption;
  bool stillRunningAfterAbout = false;
  RunWith(*app, [&](CTrelmontDlg& dialog) {
    // Queued before the click below: the About box is modal, so statements after the click run
    // only once the box has closed.
    Later([&] {
      QWidget* about = WaitForModal();
      ASSERT_TRUE(about);
      caption = about->windowTitle();
      EXPECT_EQ(about->parentWidget(), &dialog);
      ui::Control<QPushButton>(about, 1)->click();
      // Queued again, so that the visibility is sampled after the About box has finished closing
      // and control is back in the main dialog.
      Later([&] {
        stillRunningAfterAbout = dialog.isVisible();
        dialog.OnExit();
      });
    });
    ui::Control<QPushButton>(&dialog, ui::kIdAbout)->click();
  });
  EXPECT_EQ(caption, "关于 Trelmont");
  EXPECT_TRUE(stillRunningAfterAbout);
}

TEST_F(ShellTest, HelpButtonAndF1AskForTopicFiveAndAFailureIsReported) {
  auto app = MakeApp();
  RunWith(*app, [&](CTrelmontDlg& dialog) {
    // Three requests by three routes: the button, F1 and a direct call. Only the last one is made
    // to fail, so there are three entries for topic 5 but a single message box.
    ui::Control<QPushButton>(&dialog, ui::kIdHelp)->click();
    QTest::keyClick(&dialog, Qt::Key_F1);
    helpAnswers = false;
    dialog.OnHelp();
    dialog.OnExit();
  });
  EXPECT_EQ(helpTopics, (std::vector<int>{5, 5, 5}));
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "打开帮助失败。");
}

TEST_F(ShellTest, ExpertModeHidesTheDialogShowsTheFrameAndClosingTheFrameEndsTheProgram) {
  for (bool byAccessKey : {false, true}) {
    SCOPED_TRACE(byAccessKey ? "Alt+E" : "button");
    auto app = MakeApp();
    // Collected while the frame exists and checked after the run, when the dialog and its frame
    // are no longer there to ask.
    bool frameShown = false, dialogHidden = false;
    int tabs = 0, current = -1;
    QStringList labels;
    QSize frameSize, sheetSize;
    int code = RunWith(*app, [&](CTrelmontDlg& dialog) {
      if (byAccessKey) {
        // An access key clicks its button after a short press animation.
        QTest::keyClick(&dialog, Qt::Key_E, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.expertFrame() != nullptr; }, 2000));
      } else {
        ui::Control<QPushButton>(&dialog, ui::kIdExpertMode)->click();
      }
      ui::CExpertModePropFrame* frame = dialog.expertFrame();
      ASSERT_TRUE(frame);
      frameShown = frame->isVisible();
      dialogHidden = !dialog.isVisible();
      tabs = frame->sheet()->count();
      current = frame->sheet()->currentIndex();
      for (int i = 0; i < tabs; ++i) labels << frame->sheet()->tabText(i);
      frameSize = frame->size();
      QRect screen = frame->screen()->availableGeometry();
      // Centres are compared with a tolerance of 3 pixels, as halving odd sizes rounds.
      EXPECT_LE(std::abs(frame->geometry().center().x() - screen.center().x()), 3);
      EXPECT_LE(std::abs(frame->geometry().center().y() - screen.center().y()), 3);
      sheetSize = frame->sheet()->size();
      // Asking again only shows the same frame.
      dialog.OnExpertMode();
      // The same pointer means that the second request neither replaced the frame nor created
      // another one.
      EXPECT_EQ(dialog.expertFrame(), frame);
      // The main dialog is hidden by now, so closing the frame has to end the program; otherwise
      // the watchdog would report a timeout.
      frame->close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(frameShown);
    EXPECT_TRUE(dialogHidden);
    EXPECT_EQ(tabs, 2);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(labels, (QStringList{"构造补丁文件", "应用补丁文件"}));
    // The frame is exactly as large as its tab sheet, with no margin around it.
    EXPECT_EQ(frameSize, sheetSize);
  }
}

TEST_F(ShellTest, ExitButtonsOfBothPagesEndTheProgram) {
  // Each page has an exit button with an id of its own: 1007 on the first tab, 1010 on the second.
  for (auto [tab, exitId] : {std::pair{0, 1007}, std::pair{1, 1010}}) {
    auto app = MakeApp();
    // The structured bindings are copied into captures of the same name, since C++17 doesn't allow
    // capturing them directly.
    int code = RunWith(*app, [&, tab = tab, exitId = exitId](CTrelmontDlg& dialog) {
      dialog.OnExpertMode();
      auto* sheet = dialog.expertFrame()->sheet();
      sheet->setCurrentIndex(tab);
      ui::Control<QPushButton>(sheet->currentWidget(), exitId)->click();
    });
    EXPECT_EQ(code, 0);
  }
}

// A main dialog whose expert frame cannot be made.
class NoFrameDlg : public CTrelmontDlg {
 public:
  using CTrelmontDlg::CTrelmontDlg;

 protected:
  // Replaces only the creation step, so OnExpertMode itself runs unchanged and meets a null frame.
  std::unique_ptr<ui::CExpertModePropFrame> MakeExpertFrame() override { return nullptr; }
};

TEST_F(ShellTest, WhenTheExpertFrameCannotBeMadeTheMainDialogComesBackWithAMessage) {
  auto app = MakeApp();
  NoFrameDlg dialog(*app);
  // The dialog is driven directly, without Run, so the test can look at it after each call. It is
  // visible as soon as Start returns.
  dialog.Start();
  ASSERT_TRUE(dialog.isVisible());
  dialog.OnExpertMode();
  // Covers both halves of the failure path: the dialog is visible again after the attempt, and the
  // message names it as its owner.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.expertFrame(), nullptr);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, "无法打开专家模式窗口。");
  EXPECT_EQ(recorder.boxes[0].owner, &dialog);
}

TEST_F(ShellTest, ContactLineComesFromTheSettingsWithNeutralDefaults) {
  // With neither setting stored, both parts take their default texts. The line is the name, a
  // comma and a space, then the company.
  EXPECT_EQ(MakeApp()->ContactLine(), "补丁的发布者, 发布补丁的单位");
  auto store = std::make_unique<WatchingStore>();
  store->texts["ContactName"] = "王工";
  store->texts["ContactCompany"] = "示例软件公司";
  ui::AppOptions options;
  // The texts are filled in before the store is handed over, because the application reads them
  // while it starts.
  options.store = std::move(store);
  EXPECT_EQ(MakeApp(std::move(options))->ContactLine(), "王工, 示例软件公司");
}

}  // namespace
}  // namespace tlm::test
