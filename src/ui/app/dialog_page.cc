#include "ui/app/dialog_page.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>

#include "ui/app/trelmont_app.h"

namespace tlm::ui {

DialogPage::DialogPage(CTrelmontApp& app, const DialogTemplate& tmpl, int helpTopic,
                       QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_strCaption(QString::fromUtf8(tmpl.caption ? tmpl.caption : "")),
      m_nResourceId(tmpl.resourceId),
      m_nHelpTopic(helpTopic),
      m_nFirstField(FirstFocusControl(tmpl)) {
  BuildControls(this, tmpl);
}

void DialogPage::Activate() {
  if (!m_bInitialised) {
    m_bInitialised = true;
    OnInitDialog();
  }
  OnSetActive();
  FocusFirstField();
}

bool DialogPage::Leave() {
  return !m_bInitialised || OnKillActive();
}

void DialogPage::Cancel() {
  if (m_bInitialised) OnCancel();
}

void DialogPage::CloseRequest() {
  if (m_bInitialised) OnClose();
}

void DialogPage::Destroy() {
  if (m_bDestroyed) return;
  m_bDestroyed = true;
  if (m_bInitialised) OnDestroy();
}

void DialogPage::Help() {
  ShowHelpFor(m_nHelpTopic);
}

void DialogPage::ShowHelpFor(int topic) {
  m_app.ShowHelp(this, topic);
}

void DialogPage::FocusFirstField() {
  if (m_nFirstField != kNoId) FocusControl(m_nFirstField);
}

void DialogPage::FocusControl(int id) {
  QWidget* control = FindControl(this, id);
  if (!control) return;
  control->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

void DialogPage::SetDefaultButton(std::function<QAbstractButton*()> defaultButton) {
  m_defaultButton = std::move(defaultButton);
}

void DialogPage::OnClicked(int id, std::function<void()> handler) {
  if (auto* button = Control<QAbstractButton>(this, id)) {
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
  }
}

void DialogPage::OnEdited(int id, std::function<void()> handler) {
  if (auto* edit = Control<QLineEdit>(this, id)) {
    connect(edit, &QLineEdit::textEdited, this, [handler = std::move(handler)] { handler(); });
  }
}

void DialogPage::keyPressEvent(QKeyEvent* event) {
  // Enter reaches the page when the focused control did not take it (an edit, a check box).
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  if (enter && plain && m_defaultButton) {
    QAbstractButton* button = m_defaultButton();
    if (button && button->isEnabled() && button->isVisible()) {
      button->click();
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tlm::ui
