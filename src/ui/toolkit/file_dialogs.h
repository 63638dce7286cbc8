#pragma once
// FileDialogs: the folder browser and the open- and save-file dialogs of every page, behind one
// small interface so that a test answers them without a person (tests/ui/ui_fixture.h has the
// scripted double), as QtPrompt's box function does for message boxes.
//
// A request carries what the pages ask for: the title, the initial file name (a pattern such as
// "*.tlm" stands for an empty name), the one filter, whether the read-only box is hidden and
// whether an existing file must be confirmed before it is overwritten. A cancelled dialog answers
// nullopt; the caller then changes nothing.

#include <QString>
#include <optional>

class QWidget;

namespace tlm::ui {

struct FileRequest {
  QString title;
  QString initialName;  // a file name, or the filter pattern itself
  QString filter;       // one pattern, e.g. "*.tlm"
  bool hideReadOnly = true;
  bool confirmOverwrite = true;  // save dialogs only
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The folder browser, starting at `start` (empty: the user's home). The chosen folder's path.
  virtual std::optional<QString> ChooseFolder(QWidget* owner, const QString& title,
                                              const QString& start) = 0;
  virtual std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) = 0;
  virtual std::optional<QString> SaveFile(QWidget* owner, const FileRequest& request) = 0;
};

// Qt's own dialogs (QFileDialog), in the dialog font; the filter reads "<pattern>" and the
// overwrite question is Qt's.
class QtFileDialogs : public FileDialogs {
 public:
  std::optional<QString> ChooseFolder(QWidget* owner, const QString& title,
                                      const QString& start) override;
  std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) override;
  std::optional<QString> SaveFile(QWidget* owner, const FileRequest& request) override;
};

}  // namespace tlm::ui
