#pragma once
// Shared pieces of the fuzz targets: a private folder per process, a prompt that answers every
// question from fixed answers, the patch input laid out as files (first file and numbered
// parts), a screen that keeps inputs of the known open faults (huge documents, huge files, huge
// piece counts) away from the core, and a snapshot of a folder tree to tell what changed.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/user_prompt.h"

namespace tlm::fuzz {

namespace fs = std::filesystem;

// Prints the message and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string& message);

// The private folder of this process (made on first use under $TMPDIR or /tmp). Its "tmp" folder
// becomes $TMPDIR, so that every working file of the core lands inside it. The folder is removed
// at a normal exit.
const fs::path& PrivateRoot();
// `PrivateRoot() / "tmp"`: the core's private temporary folders are made here; it must be empty
// after every run.
fs::path CoreTempFolder();

// Answers every question by a fixed answer and keeps nothing.
class AutoPrompt final : public UserPrompt {
 public:
  std::map<QuestionId, bool> answers;  // a question without an entry is answered No / Cancel
  int questionsAsked = 0;

  void Message(std::string_view, std::string_view, PromptIcon, PromptOwner) override {}
  bool AskYesNo(QuestionId id, std::string_view, std::string_view, PromptIcon,
                PromptOwner) override {
    return Answer(id);
  }
  bool AskOkCancel(QuestionId id, std::string_view, std::string_view, PromptIcon,
                   PromptOwner) override {
    return Answer(id);
  }

 private:
  bool Answer(QuestionId id) {
    // A run that keeps asking would loop forever on a fixed answer: a hang, not a pass.
    if (++questionsAsked > 100000) Fail("more than 100000 questions in one run");
    auto it = answers.find(id);
    return it != answers.end() && it->second;
  }
};

// Writes `bytes`, a plain patch as one byte stream, into `folder` as `name` ("fix.tlm"). When its
// outer block says the patch is split (count 2 to 64, part size 9 or more), the stream is cut as
// the split form is: the first P bytes are the first file, the next slices of P bytes are the
// numbered parts (as many as there are bytes for; a part the stream does not reach is missing).
// Removes the parts of the previous input first. Returns the path of the first file.
std::string WritePatchFiles(const fs::path& folder, const std::string& name, const uint8_t* data,
                            size_t size);

// Limits that keep the known open faults (decompression bomb, piece-count growth, new sizes far
// beyond the pieces) from exhausting memory, disk or time. They are applied to what the stream
// claims, before the core sees it.
struct ScreenLimits {
  uint64_t maxDocumentBytes;  // the document after decompression
  uint64_t maxNewSize;        // new size of one record
  uint64_t maxTotalNewSize;   // new sizes of all records
  uint64_t maxPieces;         // old and new pieces of all records
};

// True when the patch (a plain patch stream as WritePatchFiles takes it) stays inside `limits`.
// The screen reads the record fields as far as they are well formed; what it cannot read is
// left to the core to refuse.
bool WithinLimits(const uint8_t* data, size_t size, const ScreenLimits& limits);

// One entry of a tree, as lstat sees it (links are not followed).
struct EntryState {
  mode_t mode = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  ino_t inode = 0;
  uint64_t links = 0;
  std::string content;  // regular files: the bytes; links: the target
};
using TreeState = std::map<std::string, EntryState>;

// Every entry under `root` (relative names), not descending into `skip` (a relative name).
TreeState Snapshot(const fs::path& root, const std::string& skip = {});
// Empty when both are the same, else a line per difference.
std::string Difference(const TreeState& before, const TreeState& after);

// Removes `path` and everything under it, giving back write and search permission to folders
// the run may have taken them from.
void RemoveTree(const fs::path& path);

}  // namespace tlm::fuzz
