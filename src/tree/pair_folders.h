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
// A PairFolders belongs to one thread at a time; PairFolderSlots keeps one for each thread of a
// build.

#include <memory>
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

// The PairFolders of the threads of one build, one each (thread 0 is the run's, 1 to n its
// workers'), each holding the folders of the pair its thread last served. A thread's own slot
// needs no lock: taking and returning one from a shared pool at every record kept the threads
// of a tree build waiting on each other. Every folder is closed when the slots go (or with
// Clear, while no thread uses them).
class PairFolderSlots {
 public:
  explicit PairFolderSlots(FileSystem& files) : m_files(files) {}
  // Makes slots for threads 0 to `threads` - 1, before any of them asks for one.
  void Prepare(unsigned threads);
  // The slot of thread `thread`, which only that thread uses; null when Prepare made none.
  PairFolders* For(unsigned thread) const;
  void Clear() { m_slots.clear(); }

 private:
  FileSystem& m_files;
  std::vector<std::unique_ptr<PairFolders>> m_slots;
};

// The part of a host path of a file after its last "/": its name in its folder.
std::string_view NameInFolder(std::string_view path);

}  // namespace tlm
