#pragma once
// Helpers of the desktop program's tests. The suite's QApplication runs on the offscreen platform
// (ui_fixture.cc); every test makes its own application object with a settings file and a log in
// a temporary folder of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "ui/app/trelmont_app.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/qt_prompt.h"
#include "ui/toolkit/qt_settings_store.h"

namespace tlm::test {

// The boxes a QtPrompt was asked to show, answered from a queue (true = Yes / OK; empty: false).
struct BoxRecorder {
  std::vector<ui::BoxRequest> boxes;
  std::vector<bool> answers;
  ui::QtPrompt::BoxFunction Function() {
    return [this](const ui::BoxRequest& request) {
      boxes.push_back(request);
      if (request.buttons == ui::BoxRequest::kOk || answers.empty()) return false;
      bool answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }
};

// The folder and file choosers answered from a queue: each answer is the chosen path, or nullopt
// for Cancel (an empty queue cancels). Every request is recorded.
class ScriptedFileDialogs : public ui::FileDialogs {
 public:
  struct Request {
    enum Kind { kFolder, kOpen, kSave } kind;
    QWidget* owner;
    ui::FileRequest request;  // for folders: the title and, as initialName, the start
  };
  std::vector<Request> requests;
  std::vector<std::optional<QString>> answers;

  std::optional<QString> ChooseFolder(QWidget* owner, const QString& title,
                                      const QString& start) override {
    return Answer({Request::kFolder, owner, {title, start, {}, true, false}});
  }
  std::optional<QString> OpenFile(QWidget* owner, const ui::FileRequest& request) override {
    return Answer({Request::kOpen, owner, request});
  }
  std::optional<QString> SaveFile(QWidget* owner, const ui::FileRequest& request) override {
    return Answer({Request::kSave, owner, request});
  }

 private:
  std::optional<QString> Answer(Request request) {
    requests.push_back(std::move(request));
    if (answers.empty()) return std::nullopt;
    const bool chosen = answers.front().has_value();
    const QString path = chosen ? *answers.front() : QString();
    answers.erase(answers.begin());
    if (!chosen) return std::nullopt;
    return path;
  }
};

class UiTest : public ::testing::Test {
 protected:
  TempFolder tmp;
  BoxRecorder recorder;
  // The choosers of the application MakeApp made (owned by it).
  ScriptedFileDialogs* files = nullptr;
  // Paths the application asked the desktop to open.
  std::vector<QString> opened;
  std::vector<int> helpTopics;
  bool helpAnswers = true;

  std::filesystem::path settingsFile() const { return tmp / "settings.ini"; }
  std::filesystem::path logFile() const { return tmp / "TrelmontLogFile.txt"; }

  // An application object over this test's files; start-up has run.
  std::unique_ptr<ui::CTrelmontApp> MakeApp(ui::AppOptions options = {}) {
    if (!options.store) {
      options.store = ui::QtSettingsStore::ForFile(QString::fromStdString(settingsFile().string()));
    }
    if (options.logPath.empty()) options.logPath = logFile();
    options.appearDelayMs = 0;
    options.splash = false;
    if (!options.showHelp) {
      options.showHelp = [this](QWidget*, int topic) {
        helpTopics.push_back(topic);
        return helpAnswers;
      };
    }
    if (!options.fileDialogs) {
      auto scripted = std::make_unique<ScriptedFileDialogs>();
      files = scripted.get();
      options.fileDialogs = std::move(scripted);
    }
    if (!options.openWithDesktop) {
      options.openWithDesktop = [this](const QString& path) {
        opened.push_back(path);
        return true;
      };
    }
    auto app = std::make_unique<ui::CTrelmontApp>(std::move(options));
    app->prompt().SetBoxFunction(recorder.Function());
    app->InitInstance();
    return app;
  }
};

// Runs `action` once the event loop runs (after the current call returns to it).
inline void Later(std::function<void()> action, int ms = 0) {
  QTimer::singleShot(ms, qApp, std::move(action));
}

// The modal dialog on top, once it is there: polls for up to two seconds.
QWidget* WaitForModal();

}  // namespace tlm::test
