/*
 * Answers the pages' requests for folders and files with Qt's modal dialogs. OpenFile and SaveFile
 * share RunFileDialog, which differs between them only in mode and overwrite question, while
 * ChooseFolder uses Qt's ready-made folder dialog. Each call builds its dialog anew and keeps no
 * state.
 */
#include "ui/toolkit/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/toolkit/dialog_font.h"

namespace tlm::ui {
namespace {

// A pattern stands for no name; a name with a folder starts the dialog there.
void StartAt(QFileDialog& dialog, const QString& initialName) {
  // Without this, a pattern such as "*.tlm" would appear as the file name.
  if (initialName.isEmpty() || initialName.contains(QLatin1Char('*'))) return;
  QFileInfo info(initialName);
  // "/data/a.tlm" opens in /data, if that exists, with a.tlm selected. For a relative name the
  // folder part is ignored.
  if (info.isAbsolute() && info.dir().exists()) dialog.setDirectory(info.dir());
  dialog.selectFile(info.fileName());
}

std::optional<QString> RunFileDialog(QWidget* owner, const FileRequest& request, bool save) {
  QFileDialog dialog(owner, request.title);
  dialog.setFont(DialogFont());
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.filter.isEmpty()) dialog.setNameFilter(request.filter);
  // The read-only box does not exist in Qt's dialogs; the options are kept for other choosers.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && request.confirmOverwrite));
  StartAt(dialog, request.initialName);
  // The emptiness test protects the front() call below.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

std::optional<QString> QtFileDialogs::ChooseFolder(QWidget* owner, const QString& title,
                                                   const QString& start) {
  // A start folder that no longer exists falls back to home, as an empty one does.
  QString folder = QFileDialog::getExistingDirectory(
      owner, title, start.isEmpty() || !QDir(start).exists() ? QDir::homePath() : start);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> QtFileDialogs::OpenFile(QWidget* owner, const FileRequest& request) {
  return RunFileDialog(owner, request, false);
}

std::optional<QString> QtFileDialogs::SaveFile(QWidget* owner, const FileRequest& request) {
  return RunFileDialog(owner, request, true);
}

}  // namespace tlm::ui
