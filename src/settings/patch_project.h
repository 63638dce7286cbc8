#pragma once
// PatchProject and ApplySettings: the settings of one build and of one apply, as the front ends
// collect them and a project file stores them. The delete and exclude lists of a build are held
// by CDirDiff (the folder comparison object) and passed beside these records.

#include <cstdint>
#include <string>

namespace tlm {

struct PatchProject {
  std::string m_strOldFolder;
  std::string m_strNewFolder;
  std::string m_strDefaultFolder;
  bool m_bDefaultEqualsNew = true;
  std::string m_strPatchFile;
  bool m_bSelfExtract = false;
  uint16_t m_nSplitSize = 0;  // units of 1000 bytes, 0 = not split
  std::string m_strDialogText;
  // The project value "Builder": "fine" for the fine builder, anything else the classic rules.
  bool m_bFineBuilder = false;
  // The project value "Compression": "best" packs the patch document at the slowest level
  // (still one standard gzip member); anything else the default level.
  bool m_bBestCompression = false;
  // The project value "Format": 1 (the default) for the first patch format, 2 for the second.
  int m_nFormat = 1;
};

struct ApplySettings {
  std::string m_strApplyFolder;
  std::string m_strPatchFile;
  bool m_bBackup = false;
  std::string m_strBackupExt = "bak";
};

}  // namespace tlm
