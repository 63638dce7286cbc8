#pragma once
// RecordSource: the records of an opened patch, one after the other, whichever format holds them.
// The apply run reads every patch through it: RecordReader (record_stream.h) for the first
// format's work file, Patch2RecordSource (tree/patch2_records_source.h) for the second format.

#include <string>
#include <vector>

#include "engine/file_patch.h"

namespace tlm {

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Reads the next record into `record`. 1 read; 0 when none is left or it is damaged (the
  // message has been shown).
  virtual int Next(CFilePatch& record) = 0;
  virtual int Count() const = 0;
  // Records read so far.
  virtual int Index() const = 0;
  // The pre-check of what record `index` (read earlier) reads besides its own target (other old
  // files it copies from): empty when all is in place, else the problem text. The first format
  // reads nothing else.
  virtual std::string CheckOtherSources(int index, const CFilePatch& record) {
    (void)index;
    (void)record;
    return "";
  }
  // The stored names of the other old files the records read, once the source is open.
  virtual std::vector<std::string> OtherSourceNames() const { return {}; }
};

}  // namespace tlm
