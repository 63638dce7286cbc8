// Renders every window of the desktop program to a PNG file for a person to look at:
//   trelmont_screens <folder>
// Run it on the offscreen platform (scripts/render_screenshots.sh does). Settings and the log go
// to a temporary folder; nothing of the user's is read or written.

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "ui/app/progress_dialogs.h"
#include "ui/app/result_dialogs.h"
#include "ui/app/side_dialogs.h"
#include "ui/app/trelmont_app.h"
#include "ui/expert/expert_frame.h"
#include "ui/pictures/app_icon.h"
#include "ui/shell/about_box.h"
#include "ui/shell/main_dialog.h"
#include "ui/toolkit/dialog_font.h"
#include "ui/toolkit/qt_settings_store.h"
#include "ui/toolkit/string_table.h"
#include "ui/wizard/wizard_sheet.h"

using namespace tlm::ui;

namespace {

// Both are shared with Save: main sets the folder before the first picture is taken and turns the
// failure count into the exit code at the end.
QDir g_out;
int g_failures = 0;

// Writes what `window` shows now.
void Grab(QWidget* window, const QString& name) {
  QApplication::processEvents();
  QString path = g_out.filePath(name + ".png");
  if (window->grab().save(path)) {
    std::printf("%s\n", path.toLocal8Bit().constData());
  } else {
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    ++g_failures;
  }
}

void Save(QWidget* window, const QString& name) {
  window->show();
  Grab(window, name);
  window->hide();
}

// The six wizard pages, walked with Next as a user walks them, over example values.
void SaveWizardPages(CTrelmontApp& app, QWidget* owner) {
  tlm::AppSettings& s = app.settings();
  s.m_strOldFolder = "/home/user/发布/1.2";
  s.m_strNewFolder = "/home/user/发布/1.3";
  s.m_strPatchFile = "/home/user/补丁/update-1.3.tlm";
  s.m_strDialogText = "本补丁把程序从 1.2 版更新到 1.3 版。\r\n请先关闭程序，再应用补丁。";
  s.m_strApplyFolder = "/opt/app";
  s.m_strApplyPatchFile = "/home/user/下载/update-1.3.tlm";
  s.m_nBackup = 1;
  for (int choice : {kChoiceBuild, kChoiceApply}) {
    app.m_nWizardChoice = choice;
    CTrelmontWiz wizard(app, owner);
    wizard.show();
    for (int page = 0; page < kWizardPageCount && wizard.currentId() >= 0; ++page) {
      // Page 1 once, with build selected.
      if (page > 0 || choice == kChoiceBuild) {
        Grab(&wizard, QStringLiteral("wizard_page%1").arg(wizard.currentId() + 1));
      }
      if (wizard.currentPage()->isFinalPage()) break;
      wizard.next();
    }
    wizard.hide();
  }
  app.m_nWizardChoice = kChoiceBuild;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(TrelmontIcon());
  if (argc != 2) {
    std::fprintf(stderr, "usage: trelmont_screens <folder>\n");
    return 2;
  }
  g_out = QDir(QString::fromLocal8Bit(argv[1]));
  g_out.mkpath(QStringLiteral("."));
  QTemporaryDir scratch;

  AppOptions options;
  options.store = QtSettingsStore::ForFile(scratch.filePath(QStringLiteral("settings.ini")));
  options.logPath = scratch.filePath(QStringLiteral("TrelmontLogFile.txt")).toStdString();
  options.splash = false;
  CTrelmontApp app(std::move(options));
  app.InitInstance();

  CTrelmontDlg mainDialog(app);
  Save(&mainDialog, QStringLiteral("main_dialog"));

  CAboutBox about(&mainDialog);
  Save(&about, QStringLiteral("about_box"));

  // The pages as a publisher fills them in.
  tlm::AppSettings& s = app.settings();
  s.m_strOldFolder = "/home/user/发布/1.2";
  s.m_strNewFolder = "/home/user/发布/1.3";
  s.m_strDefaultFolder = s.m_strOldFolder;
  s.m_strPatchFile = "/home/user/补丁/fix-1.3.tlm";
  s.m_nLogFile = 1;
  s.m_nBackup = 1;
  auto frame = CExpertModePropFrame::Create(app, LoadUiString(kStrFrameCaption));
  Save(frame.get(), QStringLiteral("expert_frame"));
  frame->sheet()->setCurrentIndex(1);
  Save(frame.get(), QStringLiteral("expert_frame_apply"));
  frame->sheet()->setCurrentIndex(0);

  SaveWizardPages(app, &mainDialog);

  app.GetDirDiff().AddDeleteName("/home/user/发布/1.2/帮助/旧说明.txt");
  CFileListDlg fileList(app, &mainDialog, FileListMode::kRemove,
                        {"/home/user/发布/1.2/app.exe", "/home/user/发布/1.2/lib/core.dll",
                         "/home/user/发布/1.2/帮助/旧说明.txt", "/home/user/发布/1.2/readme.txt"});
  if (auto* upper = Control<QListWidget>(&fileList, 1047)) upper->item(1)->setSelected(true);
  Save(&fileList, QStringLiteral("file_list"));

  CDialogTextDlg dialogText(&mainDialog);
  dialogText.SetText("本补丁把 1.2 版更新为 1.3 版。\r\n请在应用前关闭程序。");
  Save(&dialogText, QStringLiteral("dialog_text"));

  s.m_nSplitSize = 1440;
  CSplitSizeDlg splitSize(app, &mainDialog);
  Save(&splitSize, QStringLiteral("split_size"));

  {
    CBuildProgressDlg build;
    build.Create(nullptr);
    build.SetStatusText("正在比较文件......");
    build.SetFileName("/home/user/新版本/bin/app.so");
    build.SetOverallPercent(45);
    build.SetFilePercent(70);
    Save(&build, QStringLiteral("build_progress"));
  }
  {
    CApplyProgressDlg apply;
    apply.Create(nullptr);
    apply.SetStatusText("正在应用补丁文件......");
    apply.SetOverallPercent(60);
    Save(&apply, QStringLiteral("apply_progress"));
  }

  CSuccessDlg success(&mainDialog);
  success.SetMessage(
      QString::fromUtf8("恭喜，补丁文件：/home/user/补丁/fix-1.3.tlm 已经被成功地创建！"));
  Save(&success, QStringLiteral("success"));

  CFailureDlg failure(&mainDialog);
  failure.SetMessage(QString::fromUtf8("当应用补丁文件进行更新操作时出现错误！"));
  Save(&failure, QStringLiteral("failure"));

  CErrorListDlg errors(&mainDialog, {"文件 bin/app.so 已被修改，与构造补丁时的旧文件不同。",
                                     "找不到文件 lib/libfoo.so.1。\n请确认你选择的文件夹正确。"});
  errors.SetContactLine(QString::fromStdString(app.ContactLine()));
  Save(&errors, QStringLiteral("error_list"));

  QMessageBox box(
      QMessageBox::Question, QString::fromUtf8("Trelmont 问题"),
      QString::fromUtf8("你正在应用的 Trelmont 文件是一个自释放可执行文件，\n你想执行它吗？"),
      QMessageBox::NoButton, &mainDialog);
  box.setFont(DialogFont());
  box.addButton(QString::fromUtf8("是(&Y)"), QMessageBox::YesRole);
  box.addButton(QString::fromUtf8("否(&N)"), QMessageBox::NoRole);
  Save(&box, QStringLiteral("message_box"));

  frame.reset();
  return g_failures == 0 ? 0 : 1;
}
