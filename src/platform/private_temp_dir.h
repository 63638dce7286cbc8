#pragma once
// A private folder for the work, assembly and intermediate files of one patch operation.
//
// The system's temporary files keep their fixed names ("tempUCPathc.tlm", "AssyTempfile.tmp", ...)
// but live in a folder made with mkdtemp (mode 0700), never directly in a folder shared with
// other users. The folder and everything in it are removed when the object is destroyed.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/status.h"

namespace tlm {

class PrivateTempDir {
 public:
  // Makes a new folder under `parent` through `fs`; an empty parent means $TMPDIR, or /tmp. The
  // folder is removed through the same file system.
  static Result<PrivateTempDir> Create(FileSystem& fs, const std::filesystem::path& parent = {},
                                       const std::string& prefix = "trelmont-");
  static Result<PrivateTempDir> Create(const std::filesystem::path& parent = {},
                                       const std::string& prefix = "trelmont-") {
    return Create(RealFileSystem(), parent, prefix);
  }
  // The same, under $TMPDIR (or /tmp) with the prefix kLockedPrefix, and holding an exclusive
  // lock on the folder (FolderLock) for as long as the object has it. The kernel drops the lock
  // when the process ends in any way, so a folder whose lock can be taken is one that a killed
  // run left behind: SweepStalePrivateFolders removes those.
  static Result<PrivateTempDir> CreateLocked(FileSystem& fs);
  // The same under `parent` with `prefix` (a build's folder beside its patch): swept by
  // SweepStalePrivateFolders with the same parent and prefix.
  static Result<PrivateTempDir> CreateLocked(FileSystem& fs, const std::filesystem::path& parent,
                                             std::string_view prefix);
  PrivateTempDir() = default;
  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
  bool empty() const { return m_path.empty(); }
  // Removes the folder now (also done by the destructor).
  void Remove();

 private:
  PrivateTempDir(FileSystem& fs, std::filesystem::path path) : m_fs(&fs), m_path(std::move(path)) {}
  FileSystem* m_fs = &RealFileSystem();
  std::filesystem::path m_path;
  std::unique_ptr<FolderLock> m_lock;
};

// The name prefix of the locked private folders (CreateLocked).
inline constexpr std::string_view kLockedPrefix = "trelmont-run-";

// Removes the locked private folders that runs which ended without cleaning up (a kill, a power
// cut) left under $TMPDIR (or /tmp): folders named kLockedPrefix and six letters or digits,
// belonging to this user, mode 0700, not a link, whose lock can be taken. Folders of live runs
// stay locked and are left alone. Returns how many were removed.
int SweepStalePrivateFolders(FileSystem& fs);
// The same for the folders named `prefix` and six letters or digits under `parent`.
int SweepStalePrivateFolders(FileSystem& fs, const std::filesystem::path& parent,
                             std::string_view prefix);

// The folder under which private temporary folders are made: $TMPDIR, else /tmp.
std::filesystem::path SystemTempFolder();

}  // namespace tlm
