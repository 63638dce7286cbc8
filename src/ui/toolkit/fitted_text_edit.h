#pragma once
// FittedTextEdit: the multi-line edit of the dialog tables. Words wrap at its right edge and it
// does not scroll: it holds only as many lines as fit into it, and an edit that would need one
// more line (typing, a line break, pasting) is refused with a beep and leaves the text as it was.
// Enter is left to the window (its default button); Ctrl+Enter puts a line break into the text.
// The text is given and taken with CR LF between lines, as the settings and patches keep it.
//
// With `scrolls` (the table's kVScroll) it has a vertical scroll bar and no line limit; with
// `wantReturn` Enter breaks the line as well.

#include <QTextEdit>

namespace tlm::ui {

class FittedTextEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit FittedTextEdit(QWidget* parent, bool scrolls = false, bool wantReturn = false);

  QString TextWithCrLf() const;
  // Shows `text` (CR LF or LF between lines) whole, also when it needs more lines than fit.
  void SetTextWithCrLf(const QString& text);
  // Whether the text fits into the field without scrolling.
  bool Fits() const;
  // How many edits were refused so far (each with a beep).
  int refusals() const { return m_nRefusals; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Runs `edit`; undoes it with a beep when the text no longer fits.
  template <class Edit>
  void Guarded(Edit edit);

  bool m_bScrolls;
  bool m_bWantReturn;
  int m_nRefusals = 0;
};

}  // namespace tlm::ui
