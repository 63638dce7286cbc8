#pragma once
// The result dialogs of a build or an apply run:
// - CSuccessDlg (dialog 141) and CFailureDlg (dialog 20086): a picture (bitmap 139 or 140) and one
//   message under it, wrapped within its control;
// - CErrorListDlg (dialog 201): the problems the apply's pre-check found, one list entry per line,
//   and whom to contact. It opens centred on the screen, wherever its owner is.
// The caller fills in the text and runs the dialog modally (exec); the result is not used.

#include <QDialog>
#include <string>
#include <vector>

namespace tlm::ui {

// Bytes of one problem slot of the pre-check's table.
inline constexpr size_t kProblemSlotBytes = 520;

// The list entries of the problem slots, in slot order: each slot's text up to its first NUL or
// the end of its 520-byte slot, cut at every line feed; empty pieces add nothing, other characters
// (a carriage return too) stay. A piece still open at the end of a full slot is not added. The
// slot's bytes are counted in the stored form of the text (GBK: one byte for ASCII, two for any
// other character), so a character is never cut in two.
std::vector<std::string> ProblemListEntries(const std::vector<std::string>& problemSlots);

class CResultDlg : public QDialog {
  Q_OBJECT

 public:
  void SetMessage(const QString& text);
  QString message() const;

 protected:
  CResultDlg(QWidget* owner, bool success);
};

class CSuccessDlg : public CResultDlg {
  Q_OBJECT

 public:
  explicit CSuccessDlg(QWidget* owner) : CResultDlg(owner, true) {}
};

class CFailureDlg : public CResultDlg {
  Q_OBJECT

 public:
  explicit CFailureDlg(QWidget* owner) : CResultDlg(owner, false) {}
};

class CErrorListDlg : public QDialog {
  Q_OBJECT

 public:
  // `problems`: the used slots of the pre-check's problem table (at most 99).
  CErrorListDlg(QWidget* owner, const std::vector<std::string>& problems);
  // The contact line: two texts joined by ", ".
  void SetContactLine(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace tlm::ui
