#pragma once
// PairFolders: the folders of the file pair a build looks at, held open, so that each file of a
// tree is looked at and opened by its name in its folder (FileSystem::StatTimesFollowingAt,
// OpenFollowingAt) instead of by its whole path, which the system would look up component by
// component at every call (about a tenth of a tree build's processor time).
//
// The build's files come in walk order, so the files of one folder come one after another and a
// folder is opened once for most of them. Each folder is opened by its path (O_PATH, which needs
// only the search right a lookup through it needs, a link on the way followed as before), and
// the files in it are then found the way their paths would find them: the build sees the trees
// exactly as it did by path. A folder that cannot be opened is -1, and its files are looked at
// by their paths, with the messages those give.
//
// A PairFolders belongs to one thread at a time; a PairFolderPool lends them to the threads of
// a build, each lent one holding the folders of the pair it last served.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tlm {

class PairFolders {
 public:
  explicit PairFolders(FileSystem& files) : m_files(files) {}
  PairFolders(const PairFolders&) = delete;
  PairFolders& operator=(const PairFolders&) = delete;
  ~PairFolders() { Close(); }

  // Holds the folders of the pair `oldPath`, `newPath` (host paths of files) open, unless they
  // are the ones held already (the new file's folder tells).
  void Hold(std::string_view oldPath, std::string_view newPath);
  // The held folders' descriptors, or -1 where a folder could not be opened.
  int OldFolder() const { return m_oldFd; }
  int NewFolder() const { return m_newFd; }
  void Close();

 private:
  FileSystem& m_files;
  std::string m_newFolder;  // the path of the held new folder; empty: none held
  int m_oldFd = -1;
  int m_newFd = -1;
};

// Lends PairFolders to the threads of one build; every folder is closed when the pool goes (or
// with Clear, while nothing is lent).
class PairFolderPool {
 public:
  explicit PairFolderPool(FileSystem& files) : m_files(files) {}
  std::unique_ptr<PairFolders> Lend();
  void GiveBack(std::unique_ptr<PairFolders> folders);
  void Clear();

 private:
  FileSystem& m_files;
  std::mutex m_mutex;
  std::vector<std::unique_ptr<PairFolders>> m_free;
};

// The part of a host path of a file after its last "/": its name in its folder.
std::string_view NameInFolder(std::string_view path);

}  // namespace tlm
