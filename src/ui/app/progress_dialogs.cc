#include "ui/app/progress_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "ui/toolkit/dialog_template.h"
#include "ui/toolkit/qt_prompt.h"
#include "ui/toolkit/string_table.h"
#include "ui/toolkit/ui_text.h"
#include "ui/toolkit/window_place.h"

namespace tlm::ui {
namespace {

constexpr ControlSpec kBuildProgressControls[] = {
    {1015, ControlKind::kText, "正在初始化........", 7, 7, 199, 8},
    {1006, ControlKind::kText, " 0 %", 97, 26, 18, 8},
    {1005, ControlKind::kProgressBar, nullptr, 29, 37, 154, 13},
    {kNoId, ControlKind::kText, "正在处理文件：", 28, 58, 56, 8},
    {1016, ControlKind::kText, "Static", 84, 58, 123, 8},
    {1004, ControlKind::kText, " 0 %", 97, 69, 18, 8},
    {1003, ControlKind::kProgressBar, nullptr, 29, 80, 154, 13},
    {2, ControlKind::kDefPushButton, "取消", 81, 107, 50, 14},
};
constexpr DialogTemplate kBuildProgress{103, "Trelmont 构造进度", 213, 128, kBuildProgressControls};

constexpr ControlSpec kApplyProgressControls[] = {
    {1005, ControlKind::kText, nullptr, 15, 6, 210, 8},
    {1004, ControlKind::kText, " 0 %", 111, 23, 18, 8},
    {1003, ControlKind::kProgressBar, nullptr, 15, 34, 210, 13},
    {2, ControlKind::kDefPushButton, "取消", 96, 58, 50, 14},
};
constexpr DialogTemplate kApplyProgress{113, "", 241, 79, kApplyProgressControls};

}  // namespace

CProgressDlg::CProgressDlg(int resourceId, int captionId, QtPrompt* prompt)
    : QDialog(nullptr), m_strCaption(LoadUiString(captionId)), m_pPrompt(prompt) {
  // Caption, window menu, close box; the owner is not this window's parent (a disabled parent
  // would disable the dialog with it): it is the transient parent set in Create.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  BuildControls(this, resourceId == 103 ? kBuildProgress : kApplyProgress);
  if (auto* cancel = Control<QPushButton>(this, 2)) {
    connect(cancel, &QPushButton::clicked, this, [this] { m_bCancelRequest = true; });
  }
}

CProgressDlg::~CProgressDlg() {
  DestroyWindow();
}

bool CProgressDlg::Create(QWidget* parent) {
  // The owner: the first window from the parent upwards that is not a child window.
  QWidget* owner = parent ? parent->window() : nullptr;
  if (owner && owner->isEnabled()) {
    owner->setEnabled(false);
    m_bDisabledOwner = true;
  }
  m_pOwner = owner;
  setWindowTitle(m_strCaption);
  if (owner) SetOwnerWindow(this, owner);
  m_bCreated = true;
  if (m_pPrompt) m_pPrompt->SetProgressOwner(this);
  if (owner && owner->isVisible()) {
    CentreOver(this, owner);
  } else {
    CentreOnScreen(this);
  }
  show();
  raise();
  m_pumpClock.invalidate();
  return true;
}

void CProgressDlg::DestroyWindow() {
  if (m_bDisabledOwner) {
    if (m_pOwner) m_pOwner->setEnabled(true);
    m_bDisabledOwner = false;
  }
  if (m_pPrompt) m_pPrompt->SetProgressOwner(nullptr);
  if (m_bCreated) {
    hide();
    m_bCreated = false;
  }
}

void CProgressDlg::Pump() {
  if (m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  m_pumpClock.start();
}

QString CProgressDlg::PercentText(int n, int lower, int upper) {
  int range = upper - lower;
  int p = range == 0 ? 0 : (n - lower) * 100 / range;
  if (p != 100) p %= 100;
  return QStringLiteral("%1%").arg(p);
}

void CProgressDlg::SetLabel(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

int CProgressDlg::SetBar(QProgressBar* bar, QLabel* label, int& shown, int n) {
  Pump();
  int previous = bar->value();
  // The runs call this once per matched block: an unchanged position costs nothing more.
  if (shown == n) return previous;
  shown = n;
  // QProgressBar repaints itself at once on a new value; a run moves the bars thousands of times
  // a second. The bar takes the value now and paints it at the next pump.
  bar->setUpdatesEnabled(false);
  bar->setValue(std::clamp(n, bar->minimum(), bar->maximum()));
  bar->setUpdatesEnabled(true);
  SetLabel(label, PercentText(n, m_nLower, m_nUpper));
  return previous;
}

bool CProgressDlg::CancelRequested() {
  Pump();
  bool requested = m_bCancelRequest;
  m_bCancelRequest = false;
  return requested;
}

void CProgressDlg::reject() {
  m_bCancelRequest = true;
}

void CProgressDlg::accept() {}

void CProgressDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (m_bCreated) m_bCancelRequest = true;
}

// --- build -------------------------------------------------------------------------------------

CBuildProgressDlg::CBuildProgressDlg(QtPrompt* prompt, int captionId)
    : CProgressDlg(103, captionId ? captionId : 104, prompt) {
  // The file bar takes the dialog's range; the overall bar keeps 0..100.
  m_pStatus = Control<QLabel>(this, 1015);
  m_pFile = Control<QLabel>(this, 1016);
  m_pOverallBar = Control<QProgressBar>(this, 1005);
  m_pOverallLabel = Control<QLabel>(this, 1006);
  m_pFileBar = Control<QProgressBar>(this, 1003);
  m_pFileLabel = Control<QLabel>(this, 1004);
  m_pFileBar->setRange(m_nLower, m_nUpper);
  m_pFileBar->setValue(m_nLower);
  ShowTexts();  // the status and file lines start empty
}

void CBuildProgressDlg::ShowTexts() {
  SetLabel(m_pStatus, m_strStatus);
  SetLabel(m_pFile, m_strFile);
}

void CBuildProgressDlg::SetStatusText(std::string_view text) {
  m_strStatus = Q(text);
  ShowTexts();
}

void CBuildProgressDlg::SetFileName(std::string_view name) {
  m_strFile = Q(name);
  ShowTexts();
}

void CBuildProgressDlg::SetOverallPercent(int percent) {
  SetBar(m_pOverallBar, m_pOverallLabel, m_nOverallShown, percent);
}

void CBuildProgressDlg::SetFilePercent(int percent) {
  SetBar(m_pFileBar, m_pFileLabel, m_nFileShown, percent);
}

// --- apply -------------------------------------------------------------------------------------

CApplyProgressDlg::CApplyProgressDlg(QtPrompt* prompt, int captionId)
    : CProgressDlg(113, captionId ? captionId : 114, prompt) {
  m_pStatus = Control<QLabel>(this, 1005);
  m_pBar = Control<QProgressBar>(this, 1003);
  m_pLabel = Control<QLabel>(this, 1004);
  m_pBar->setRange(m_nLower, m_nUpper);
  m_pBar->setValue(m_nLower);
}

void CApplyProgressDlg::SetStatusText(std::string_view text) {
  SetLabel(m_pStatus, Q(text));
}

void CApplyProgressDlg::SetOverallPercent(int percent) {
  SetBar(m_pBar, m_pLabel, m_nShown, percent);
}

}  // namespace tlm::ui
