#include "ui/expert/expert_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/expert/expert_pages.h"
#include "ui/pictures/app_icon.h"
#include "ui/shell/trelmont_app.h"
#include "ui/shell/ui_strings.h"

namespace tlm::ui {

CExpertModePropSheet::CExpertModePropSheet(CTrelmontApp& app, QWidget* parent)
    : QTabWidget(parent) {
  setObjectName(QStringLiteral("expertSheet"));
  m_pBuildPage = new CBuildPatchPage(app, this);
  m_pApplyPage = new CApplyPatchPage(app, this);
  addTab(m_pBuildPage, m_pBuildPage->caption());
  addTab(m_pApplyPage, m_pApplyPage->caption());
  setCurrentIndex(0);
}

CExpertModePropFrame::CExpertModePropFrame(CTrelmontApp& app)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_app(app) {
  setObjectName(QStringLiteral("expertFrame"));
}

CExpertModePropFrame::~CExpertModePropFrame() = default;

std::unique_ptr<CExpertModePropFrame> CExpertModePropFrame::Create(CTrelmontApp& app,
                                                                   const QString& caption) {
  std::unique_ptr<CExpertModePropFrame> frame(new CExpertModePropFrame(app));
  frame->setWindowTitle(caption);
  if (!frame->OnCreate()) return nullptr;
  return frame;
}

bool CExpertModePropFrame::OnCreate() {
  m_pSheet = new CExpertModePropSheet(m_app, this);
  // The frame is exactly as large as the sheet: fixed size, no sizing border.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(m_pSheet);
  // Take the sheet's size now, so that the frame is centred with the size it shows with.
  layout->activate();
  adjustSize();
  setWindowIcon(TrelmontIcon());

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] { m_app.ShowHelp(this, kHelpMainDialog); });
  return true;
}

void CExpertModePropFrame::closeEvent(QCloseEvent* event) {
  // The frame stays; the main dialog's end takes it down.
  event->ignore();
  m_app.PostCancelToMainDialog();
}

}  // namespace tlm::ui
