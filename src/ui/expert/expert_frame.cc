#include "ui/expert/expert_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/app/trelmont_app.h"
#include "ui/expert/expert_pages.h"
#include "ui/pictures/app_icon.h"
#include "ui/toolkit/string_table.h"

namespace tlm::ui {

CExpertModePropSheet::CExpertModePropSheet(CTrelmontApp& app, QWidget* parent) : PageSheet(parent) {
  setObjectName(QStringLiteral("expertSheet"));
  m_pBuildPage = new CBuildPatchPage(app, this);
  m_pApplyPage = new CApplyPatchPage(app, this);
  AddPage(m_pBuildPage);
  AddPage(m_pApplyPage);
  setCurrentIndex(0);
  // The build page is initialised with the sheet; the apply page when it is first shown.
  Start();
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
  // F1 on a page itself opens the page's topic; on any control of the frame, topic 5.
  connect(help, &QShortcut::activated, this, [this] {
    if (auto* page = qobject_cast<DialogPage*>(QApplication::focusWidget())) {
      page->Help();
    } else {
      m_app.ShowHelp(this, kHelpMainDialog);
    }
  });
  return true;
}

void CExpertModePropFrame::closeEvent(QCloseEvent* event) {
  // The frame stays; the main dialog's end takes it down.
  event->ignore();
  m_pSheet->CloseRequest();
  m_app.PostCancelToMainDialog();
}

bool CExpertModePropFrame::OpenProject(const std::string& path) {
  m_pSheet->setCurrentIndex(0);
  return m_pSheet->buildPage()->LoadProjectFile(path);
}

void CExpertModePropFrame::OpenPatch(const std::string& path) {
  m_pSheet->setCurrentIndex(1);
  m_pSheet->applyPage()->SetPatchFile(path);
}

}  // namespace tlm::ui
