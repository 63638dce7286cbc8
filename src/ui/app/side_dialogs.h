#pragma once
// The side dialogs of the build front ends, each run modally for one command:
// - CFileListDlg (dialog 144): picks the files a patch removes from the user's folder (remove
//   mode) or leaves out of the build (exclude mode). The upper list shows the files a folder scan
//   found that are not chosen, the lower list the chosen ones; both keep their entries sorted, and
//   a click toggles an entry's selection. A found file is not offered when the lower list holds
//   the same text without regard to case. OK rewrites the delete or exclude list of the
//   application's CDirDiff in the lower list's order; Cancel changes nothing. Help: topic 100
//   (remove) or 106 (exclude).
// - CDialogTextDlg (dialog 143): the text shown to whoever applies the patch, in a field that
//   wraps and does not scroll; Ctrl+Enter breaks a line, Enter presses OK. The text is given and
//   taken with CR LF between lines.
// - CSplitSizeDlg (dialog 145): the split size (setting SplitSize, units of 1000 bytes, 0 for no
//   split). OK takes "不拆分补丁文件" as 0 and a run of decimal digits as its value; anything else,
//   and a value above 65,535 (the setting's width), is refused with message 128 and the dialog
//   stays open with the focus on the field.

#include <QDialog>
#include <string>
#include <vector>

#include "ui/toolkit/dialog_template.h"

namespace tlm::ui {

class CTrelmontApp;

const DialogTemplate& FileListTemplate();
const DialogTemplate& DialogTextTemplate();
const DialogTemplate& SplitSizeTemplate();

enum class FileListMode { kRemove = 0, kExclude = 1 };

class CFileListDlg : public QDialog {
  Q_OBJECT

 public:
  // `foundFiles`: the files the scan of the old folder (remove) or new folder (exclude) found.
  CFileListDlg(CTrelmontApp& app, QWidget* owner, FileListMode mode,
               const std::vector<std::string>& foundFiles);

  void OnMoveDown();  // 1049: selected upper entries to the lower list
  void OnMoveUp();    // 243: selected lower entries to the upper list
  void accept() override;

 private:
  CTrelmontApp& m_app;
  FileListMode m_mode;
};

class CDialogTextDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CDialogTextDlg(QWidget* owner);
  void SetText(const std::string& text);
  // The text the user wrote, lines separated by CR LF (taken on OK).
  const std::string& text() const { return m_strText; }
  void accept() override;

 private:
  std::string m_strText;
};

class CSplitSizeDlg : public QDialog {
  Q_OBJECT

 public:
  CSplitSizeDlg(CTrelmontApp& app, QWidget* owner);
  void accept() override;

  // What OK makes of the field's text: the split size, or nothing when it is refused.
  static std::optional<uint16_t> ParseSplitSize(const QString& text);

 private:
  CTrelmontApp& m_app;
};

}  // namespace tlm::ui
