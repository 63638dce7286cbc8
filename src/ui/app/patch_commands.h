#pragma once
// The build and apply commands that every front end shares, written once over the application
// object and the window that asks (the owner of the dialogs and message boxes they show): the
// expert pages call them, and so do the wizard's pages (the wizard's 1046/1052 call what the
// expert page's 1055/1056 call).
//
// Each command does the whole user-visible step: it shows its dialog, checks, reports through the
// application's prompt, and changes the values it is handed only when the user confirmed. A
// cancelled dialog changes nothing. The checks, runs and project files are the core's
// (tree/build_run.h, tree/apply_run.h); nothing of them is repeated here.

#include <QString>
#include <optional>
#include <string>

#include "settings/patch_project.h"
#include "tree/apply_run.h"
#include "tree/build_run.h"
#include "ui/app/side_dialogs.h"

class QWidget;

namespace tlm::ui {

class CTrelmontApp;

// The patch file's extension as the build front ends force it: "exe" for a self-extracting
// patch, else "tlm"; the extension is what follows the file name's last "." (a "." in a folder
// does not count); a name without one gets "." and the extension; an empty name stays empty.
std::string ForcePatchExtension(const std::string& patchFile, bool selfExtract);

// The folder browser's titles of the pages.
inline constexpr const char* kBrowseOldFolderTitle = "请浏览旧文件所在的文件夹";
inline constexpr const char* kBrowseNewFolderTitle = "请浏览新文件所在的文件夹";
inline constexpr const char* kBrowseApplyFolderTitle = "请选择要应用补丁程序的文件夹...";

class BuildCommands {
 public:
  // `owner`: the window whose commands these are; null gives the dialogs no owner.
  BuildCommands(CTrelmontApp& app, QWidget* owner) : m_app(app), m_pOwner(owner) {}

  // The folder browser with `title`, starting at `current`; the chosen folder.
  std::optional<std::string> BrowseFolder(const char* title, const std::string& current);
  // The save-file dialog "保存补丁文件为..." with "*.exe" or "*.tlm" as initial name and filter;
  // the chosen path with its extension forced.
  std::optional<std::string> BrowsePatchFile(bool selfExtract);
  // Scans `folder` (the old folder to remove files, the new folder to exclude them) without
  // touching the build's lists, and runs the file-list dialog on the result, under the wait
  // cursor. True when the user pressed OK (the list was rewritten).
  bool ChooseFiles(FileListMode mode, const std::string& folder);
  // The dialog-text dialog on the setting DialogText; true on OK.
  bool EditDialogText();
  // The split-size dialog on the setting SplitSize; true on OK.
  bool ChooseSplitSize();

  // Open project: the open-file dialog, then the file into `project` and the two lists. True
  // when a project was loaded; an unreadable file shows its message and changes nothing.
  bool OpenProject(PatchProject& project);
  bool OpenProjectFile(const std::string& path, PatchProject& project);
  // Save project: the save-file dialog, then `project` and the lists. True when saved.
  bool SaveProject(const PatchProject& project);
  // Clear project: both lists emptied; old, new, patch and default folder empty; self-extract
  // and the follows-old flag on. The wizard also empties the dialog text and the split size;
  // the expert page keeps them (and turns the log off itself).
  void ClearProject(PatchProject& project, FrontEnd frontEnd);

  // Shows a failed check's message (owned by the owner); returns the field to focus.
  BuildField Report(const SettingsProblem& problem);

  // Runs a checked build under the build progress dialog (its parent `progressParent`: the
  // sheet, whose window is disabled meanwhile), then shows the success or failure dialog, owned
  // by the owner, while the progress dialog is still up. Returns the run's outcome.
  BuildOutcome RunBuild(const PatchProject& project, QWidget* progressParent);

 private:
  CTrelmontApp& m_app;
  QWidget* m_pOwner;
};

class ApplyCommands {
 public:
  ApplyCommands(CTrelmontApp& app, QWidget* owner) : m_app(app), m_pOwner(owner) {}

  // The folder browser with `title` (the expert page's by default), starting at `current`.
  std::optional<std::string> BrowseFolder(const std::string& current,
                                          const char* title = kBrowseApplyFolderTitle);
  // The open-file dialog "请选择补丁文件" with "*.tlm" and the overwrite question; the chosen path.
  std::optional<std::string> BrowsePatchFile();
  // The same with another title, and with or without the overwrite question (the wizard asks
  // none).
  std::optional<std::string> BrowsePatchFile(const char* title, bool confirmOverwrite);

  // Shows a failed check's message (owned by the owner); returns the field to focus.
  ApplyField Report(const ApplyProblem& problem);

  // Checks `settings` (a failed check's message, caption "Trelmont 错误！", and `*focus` set to
  // its field), offers a self-extracting patch for starting (question 126), opens and applies the
  // patch under the apply progress dialog (parent `progressParent`; it appears once the run
  // starts), and shows the outcome: the expert's message boxes or the wizard's dialogs, the
  // error-list dialog with the contact line when the pre-check found problems.
  ApplyOutcome RunApply(const ApplySettings& settings, QWidget* progressParent, FrontEnd frontEnd,
                        ApplyField* focus = nullptr);

 private:
  CTrelmontApp& m_app;
  QWidget* m_pOwner;
};

}  // namespace tlm::ui
