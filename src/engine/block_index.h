#pragma once
// BlockIndex: the blocks of the old content and their lookup (delta builder).
// (Declared here so that CFilePatch can own one; the delta builder fills it in.)

namespace tlm {

class BlockIndex {
 public:
  virtual ~BlockIndex() = default;
};

}  // namespace tlm
