// tlm info: the header of a patch and one line per record, as text or JSON.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "container/patch_doc.h"
#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_text.h"
#include "tree/apply_run.h"
#include "tree/strings.h"

namespace tlm::cli {
namespace {

// Holds what the output needs from one record, because the reading loop reuses a single CFilePatch
// and the document is closed before printing. RunInfoCommand fills it by position, so the order of
// the fields must match the initializer there.
struct RecordLine {
  std::string name;
  bool newFile;
  uint32_t oldSize, oldSum, newSize, newSum;
  uint64_t oldPieces, newPieces;
  uint64_t literalBytes;
  std::string hashes;      // "old -> new" in hex, empty without a hash trailer
  std::string jsonHashes;  // the same as JSON members
};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // The escape takes six characters and a terminator, so it fits.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

const char* Kind(const RecordLine& r) {
  if (r.newFile) return "新文件";
  // "Times only" needs all three: no pieces on either side, equal sizes and equal sums. With no
  // pieces, size 10 to 10 and sum 5 to 5 it holds; a single piece or a different sum makes the
  // record a modified one.
  bool timesOnly = r.oldPieces + r.newPieces == 0 && r.oldSize == r.newSize && r.oldSum == r.newSum;
  return timesOnly ? "仅时间" : "已修改";
}

void PrintText(const PatchHeader& h, const std::vector<RecordLine>& records, bool hashes) {
  std::printf("日期标记：%u\n默认应用文件夹：%s\n对话文本：%s\n", h.dateStamp,
              ForTerminal(h.defaultFolder, false).c_str(),
              ForTerminal(h.dialogText, false).c_str());
  std::printf("SHA-256 散列值：%s\n", hashes ? "有" : "无");
  std::printf("要移除的文件：%zu\n", h.deleteNames.size());
  for (const auto& name : h.deleteNames) std::printf("  %s\n", ForTerminal(name, false).c_str());
  std::printf("文件记录：%u\n", h.fileRecords);
  for (const auto& r : records) {
    // uint64_t is unsigned long on some platforms and unsigned long long on others; the casts make
    // the arguments match %llu on both.
    std::printf(
        "  %s  %s  旧 %u 字节 和 %u  新 %u 字节 和 %u  旧数据块 %llu  新数据块 %llu  字面字节 "
        "%llu\n",
        ForTerminal(r.name, false).c_str(), Kind(r), r.oldSize, r.oldSum, r.newSize, r.newSum,
        static_cast<unsigned long long>(r.oldPieces), static_cast<unsigned long long>(r.newPieces),
        static_cast<unsigned long long>(r.literalBytes));
    if (!r.hashes.empty()) std::printf("    SHA-256 %s\n", r.hashes.c_str());
  }
}

// Writes the JSON by hand. Separators go before each element except the first, so no comma trails,
// and strings pass through JsonString instead of the ForTerminal used for text.
void PrintJson(const PatchHeader& h, const std::vector<RecordLine>& records, bool hashes) {
  std::printf("{\n  \"dateStamp\": %u,\n  \"defaultFolder\": %s,\n  \"dialogText\": %s,\n",
              h.dateStamp, JsonString(h.defaultFolder).c_str(), JsonString(h.dialogText).c_str());
  std::printf("  \"deleteNames\": [");
  for (size_t i = 0; i < h.deleteNames.size(); ++i) {
    std::printf("%s%s", i ? ", " : "", JsonString(h.deleteNames[i]).c_str());
  }
  std::printf("],\n  \"hashes\": %s,\n  \"recordCount\": %u,\n  \"records\": [",
              hashes ? "true" : "false", h.fileRecords);
  for (size_t i = 0; i < records.size(); ++i) {
    const RecordLine& r = records[i];
    // jsonHashes brings its own leading comma, so it can follow literalBytes directly and leaves
    // the object valid when it is empty.
    std::printf(
        "%s\n    {\"name\": %s, \"newFile\": %s, \"oldSize\": %u, \"oldSum\": %u, "
        "\"newSize\": %u, \"newSum\": %u, \"oldPieces\": %llu, \"newPieces\": %llu, "
        "\"literalBytes\": %llu%s}",
        i ? "," : "", JsonString(r.name).c_str(), r.newFile ? "true" : "false", r.oldSize, r.oldSum,
        r.newSize, r.newSum, static_cast<unsigned long long>(r.oldPieces),
        static_cast<unsigned long long>(r.newPieces),
        static_cast<unsigned long long>(r.literalBytes), r.jsonHashes.c_str());
  }
  // With no records the bracket closes at once, giving `[]`.
  std::printf("%s]\n}\n", records.empty() ? "" : "\n  ");
}

}  // namespace

// Collects all the records before printing, so a record that fails to read or a misplaced trailer
// gives a failure status without half a listing on stdout.
int RunInfoCommand(const Options& options) {
  TerminalPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  CPatchDoc doc(ctx);
  doc.SetPathName(options.infoPatch);
  if (doc.OpenPatch() != 1) {
    prompt.Message(text::kOpenPatchFailed, text::kApplyInputErrorCaption, PromptIcon::kNone,
                   PromptOwner::kMainWindow);
    return kExitFailure;
  }
  std::vector<RecordLine> records;
  RecordReader reader(doc.PatchFile(), doc.GetFileRecords(), ctx);
  const HashTrailer* hashes = doc.Hashes();
  // Any result but 1 ends the loop, whether the records are used up or one could not be read;
  // reader.Failed() below tells the two apart.
  for (CFilePatch record(ctx); reader.Next(record) == 1;) {
    RecordLine line{record.m_strName,
                    record.m_bNewFile,
                    record.m_nOldSize,
                    record.m_nOldSum,
                    record.m_nNewSize,
                    record.m_nNewSum,
                    record.OldPieceCount(),
                    record.NewPieceCount(),
                    record.NewPieceBytes(),
                    {},
                    {}};
    if (hashes) {
      // Index() is used as counting from 1, so the first record takes entry 0 of the trailer.
      const RecordHashes& h = hashes->records[static_cast<size_t>(reader.Index() - 1)];
      // A new file has no old content, so its old hash is shown as "-" in text and null in JSON,
      // whatever the trailer holds there.
      std::string oldHex = record.m_bNewFile ? std::string("-") : ToHex(h.oldHash);
      line.hashes = oldHex + " -> " + ToHex(h.newHash);
      line.jsonHashes =
          ", \"oldSha256\": " + (record.m_bNewFile ? std::string("null") : JsonString(oldHex)) +
          ", \"newSha256\": " + JsonString(ToHex(h.newHash));
    }
    records.push_back(std::move(line));
  }
  if (reader.Failed()) {
    doc.ClosePatch();
    return kExitFailure;
  }
  // The trailer must begin where the records end, as the apply's pre-check demands.
  if (hashes && reader.EndOfRecords() != hashes->start) {
    prompt.Message(std::string(apply_text::kTrailerMisplaced) + options.infoPatch,
                   text::kApplyInputErrorCaption, PromptIcon::kNone, PromptOwner::kMainWindow);
    doc.ClosePatch();
    return kExitFailure;
  }
  // Takes a copy of the header and reduces `hashes` to a flag while the document is still open;
  // the printing below uses nothing of `doc`.
  PatchHeader header = doc.Header();
  const bool hasHashes = hashes != nullptr;
  doc.ClosePatch();
  if (options.json) {
    PrintJson(header, records, hasHashes);
  } else {
    PrintText(header, records, hasHashes);
  }
  return kExitOk;
}

}  // namespace tlm::cli
