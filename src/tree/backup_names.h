#pragma once
// BackupNames: the backup name of every record of one apply with backups, chosen so that no
// backup of the run takes the place of another backup of the run, or of a file the run updates.
//
// The usual name is the target's name with its extension replaced by the backup extension
// (a.txt -> a.bak). Where that name is already taken, by the backup of an earlier record (a.txt
// and a.dat) or by the target of any record of the patch (a.txt beside a changed a.bak, or r.bak
// itself with extension bak), the backup gets the target's whole name with the extension added
// (a.dat.bak), or, should that be taken too, a number before it (a.dat.2.bak, a.dat.3.bak ...).
// The first record in patch order keeps the usual name. A target that turns up later and takes
// the usual name of an earlier record's backup moves that backup to the other name.
//
// The choice depends on the names in the patch only, never on what the folder holds, so a run
// made again after an interrupted one (where some targets are already new and make no backup)
// gives every backup the same name as the first run: none is overwritten by another's.

#include <map>
#include <string>
#include <vector>

namespace tlm {

class BackupNames {
 public:
  explicit BackupNames(std::string ext) : m_ext(std::move(ext)) {}

  // Record `index` (counted in patch order) updates `targetPath`, a host path; `backs`: it makes
  // a backup. Returns the earlier records whose backup had to move to another name.
  std::vector<int> Add(int index, const std::string& targetPath, bool backs);
  // The backup's file name, in its target's folder, of record `index`; empty when it makes none.
  std::string NameOf(int index) const;
  // Whether record `index` got another name than the usual one.
  bool Moved(int index) const;

 private:
  struct Entry {
    std::string folder;  // the target's folder, with the trailing "/"
    std::string file;    // the target's name
    std::string name;    // the backup's name
  };
  // The first name for a backup of `file` in `folder` that nothing claims yet.
  std::string Choose(const std::string& folder, const std::string& file) const;

  std::string m_ext;
  std::map<int, Entry> m_entries;
  // Host paths claimed: by a record's backup (its index) or by a target (-1).
  std::map<std::string, int> m_claimed;
};

}  // namespace tlm
