/*
 * Keeps plain text within a field of fixed size by testing edits after they are made. Key presses,
 * line breaks and pasted data go through Guarded, which runs the edit, asks Fits and puts the old
 * text back if it has become too tall. SetTextWithCrLf goes around that check, so a stored text
 * may be longer than the field.
 */
#include "ui/toolkit/fitted_text_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace tlm::ui {

FittedTextEdit::FittedTextEdit(QWidget* parent, bool scrolls, bool wantReturn)
    : QTextEdit(parent), m_bScrolls(scrolls), m_bWantReturn(wantReturn) {
  setAcceptRichText(false);
  setLineWrapMode(QTextEdit::WidgetWidth);
  // A word wider than the field is broken inside, since without a horizontal scroll bar its end
  // would be out of sight.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  document()->setDocumentMargin(1);
}

QString FittedTextEdit::TextWithCrLf() const {
  QString text = toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

void FittedTextEdit::SetTextWithCrLf(const QString& text) {
  QString plain = text;
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(plain);
}

bool FittedTextEdit::Fits() const {
  if (m_bScrolls) return true;
  // The layout of a document follows its text width, which the field sets from its viewport.
  QTextDocument* doc = document();
  doc->setTextWidth(viewport()->width());
  return doc->documentLayout()->documentSize().height() <= viewport()->height();
}

template <class Edit>
void FittedTextEdit::Guarded(Edit edit) {
  const QString before = toPlainText();
  const int position = textCursor().position();
  const bool fittedBefore = Fits();
  edit();
  // A text that was too long already accepts edits, or it could not be shortened step by step:
  // going from five lines to four in a three-line field still does not fit.
  if (!fittedBefore || Fits() || toPlainText() == before) return;
  // Put the text and the cursor back as they were, without leaving the refused edit to undo.
  const bool signalsWereBlocked = blockSignals(true);
  setPlainText(before);
  QTextCursor cursor = textCursor();
  cursor.setPosition(std::min(position, static_cast<int>(before.size())));
  setTextCursor(cursor);
  blockSignals(signalsWereBlocked);
  ++m_nRefusals;
  QApplication::beep();
}

void FittedTextEdit::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter) {
    if (event->modifiers() & Qt::ControlModifier || m_bWantReturn) {
      Guarded([this] { insertPlainText(QStringLiteral("\n")); });
      event->accept();
    } else {
      event->ignore();  // to the window: its default button answers Enter
    }
    return;
  }
  // Ctrl+V comes through here and then insertFromMimeData, so Guarded nests: the inner call
  // refuses and restores, and the outer one finds a fitting text and does not count it again.
  Guarded([this, event] { QTextEdit::keyPressEvent(event); });
}

void FittedTextEdit::insertFromMimeData(const QMimeData* source) {
  Guarded([this, source] { QTextEdit::insertFromMimeData(source); });
}

}  // namespace tlm::ui
