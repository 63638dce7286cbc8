#include "ui/shell/main_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include "ui/app/trelmont_app.h"
#include "ui/expert/expert_frame.h"
#include "ui/pictures/app_icon.h"
#include "ui/pictures/splash_window.h"
#include "ui/shell/about_box.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/ui_text.h"
#include "ui/toolkit/window_place.h"
#include "ui/wizard/wizard_sheet.h"

namespace tlm::ui {
namespace {

constexpr ControlSpec kMainControls[] = {
    {kIdExpertMode, ControlKind::kPushButton, "专家模式(&E)", 31, 226, 98, 14},
    {kIdWizard, ControlKind::kPushButton, "向导模式(&W)", 148, 226, 98, 14},
    {kIdAbout, ControlKind::kPushButton, "关于(&A)...", 281, 130, 50, 14},
    {kIdHelp, ControlKind::kPushButton, "帮助(&H)", 281, 147, 50, 14},
    {kIdExit, ControlKind::kDefPushButton, "退出(&X)", 281, 164, 50, 14},
    {kNoId, ControlKind::kText, "欢迎使用 Trelmont 汉化版！", 7, 7, 113, 8},
    {kNoId, ControlKind::kText,
     "Trelmont(TM) 可以用来构造或应用一个补丁。Trelmont 构造程序会将某个文件夹中的一组旧文件与另一"
     "个文件夹中的一组新文件进行比较。在比较过程中，Trelmont 将分析在两个文件夹之间哪些文件被修改、"
     "哪些文件被添加。然后 Trelmont 可以创建一个包含变化的 Trelmont "
     "文件，这个文件可以帮助你将文件夹"
     "中的旧文件转换为新文件。",
     7, 20, 324, 40},
    {kNoId, ControlKind::kRule, nullptr, 7, 56, 324, 0},
    {kNoId, ControlKind::kText,
     "这个过程的第二步是应用 Trelmont "
     "文件到一个包含一组旧文件的文件夹中，例如已经存在于某用户的个人"
     "电脑中的这组旧文件所在文件夹。这个过程被称为应用。",
     7, 60, 324, 17},
    {kNoId, ControlKind::kText,
     "选择“向导模式”可以让你在创建或应用一个 Trelmont 文件的过程中始终由 Trelmont "
     "精灵来指导你。选择"
     "“专家模式”可以在没有精灵的帮助下创建或应用一个 Trelmont 文件。",
     7, 84, 324, 21},
    {kIdMainPicture, ControlKind::kPicture, nullptr, 31, 107, 215, 113},
};

constexpr DialogTemplate kMainDialog{102, "Trelmont 1.3", 338, 247, kMainControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  return kMainDialog;
}

CTrelmontDlg::CTrelmontDlg(CTrelmontApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  // Title bar, window menu, minimize box; no maximize box, no sizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  BuildControls(this, kMainDialog);

  auto connectButton = [this](int id, void (CTrelmontDlg::*command)()) {
    if (auto* button = Control<QPushButton>(this, id)) {
      connect(button, &QPushButton::clicked, this, command);
    }
  };
  connectButton(kIdExpertMode, &CTrelmontDlg::OnExpertMode);
  connectButton(kIdWizard, &CTrelmontDlg::OnWizard);
  connectButton(kIdAbout, &CTrelmontDlg::OnAbout);
  connectButton(kIdHelp, &CTrelmontDlg::OnHelp);
  connectButton(kIdExit, &CTrelmontDlg::OnExit);

  connect(this, &QDialog::finished, this, [this] { m_bEnded = true; });

  // Initialisation: the picture and the window icon.
  SetPicture(this, kIdMainPicture, 130);
  setWindowIcon(TrelmontIcon());

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, &CTrelmontDlg::OnHelp);
}

CTrelmontDlg::~CTrelmontDlg() {
  m_app.CloseHelp();
  // The frame goes first; its pages store their values into the settings on the way.
  m_pExpertFrame.reset();
}

void CTrelmontDlg::Start(const QString& startFile) {
  if (!startFile.isEmpty() && OpenStartFile(startFile)) return;
  // The window menu of the window manager cannot be extended from Qt, so the about entry of
  // string 101 is not added there; the About button offers the same box.
  // The splash window shows while the dialog stays out of sight; a one-shot timer brings the
  // dialog up centred on the screen (the dialog is not moved off-screen meanwhile).
  if (m_app.splashEnabled()) {
    CSplashWindow::EnableSplash(true);
    CSplashWindow::ShowSplash(this);
  }
  if (m_app.appearDelayMs() <= 0) {
    Appear();
  } else {
    QTimer::singleShot(m_app.appearDelayMs(), this, &CTrelmontDlg::Appear);
  }
}

void CTrelmontDlg::Appear() {
  if (m_bAppeared || m_bEnded || m_pExpertFrame) return;
  m_bAppeared = true;
  CentreOnScreen(this);
  show();
  raise();
  activateWindow();
}

void CTrelmontDlg::OnExpertMode() {
  hide();
  if (!m_pExpertFrame) {
    m_pExpertFrame = MakeExpertFrame();
    if (!m_pExpertFrame) {
      // No window would be left on the screen: the main dialog comes back and says why.
      show();
      PromptOwnerScope scope(m_app.prompt(), this);
      m_app.prompt().Message(kExpertFrameFailed, kAppTitle, PromptIcon::kError,
                             PromptOwner::kMainWindow);
      return;
    }
    CentreOnScreen(m_pExpertFrame.get());
  }
  if (!m_pExpertFrame->isVisible()) {
    m_pExpertFrame->show();
    m_pExpertFrame->raise();
    m_pExpertFrame->activateWindow();
  }
}

bool CTrelmontDlg::OpenStartFile(const QString& path) {
  QFileInfo info(path);
  const std::string absolute = S(info.absoluteFilePath());
  if (!info.isFile() || !info.isReadable()) {
    PromptOwnerScope scope(m_app.prompt(), this);
    m_app.prompt().Message(std::string(kStartFileUnreadable) + absolute, kErrorCaption,
                           PromptIcon::kError, PromptOwner::kMainWindow);
    return false;
  }
  OnExpertMode();
  if (!m_pExpertFrame) return true;  // the failure has been shown, the dialog is back
  if (info.suffix().compare(QStringLiteral("tlj"), Qt::CaseInsensitive) == 0) {
    m_pExpertFrame->OpenProject(absolute);
  } else {
    m_pExpertFrame->OpenPatch(absolute);
  }
  return true;
}

std::unique_ptr<CExpertModePropFrame> CTrelmontDlg::MakeExpertFrame() {
  return CExpertModePropFrame::Create(m_app, LoadUiString(kStrFrameCaption));
}

void CTrelmontDlg::OnWizard() {
  RunTrelmontWizard(m_app, this);
}

void CTrelmontDlg::OnAbout() {
  CAboutBox about(this);
  about.exec();
}

void CTrelmontDlg::OnHelp() {
  m_app.ShowHelp(this, kHelpMainDialog);
}

void CTrelmontDlg::OnExit() {
  // A close request: it takes the cancel path, which ends the dialog.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

}  // namespace tlm::ui
