// tlm info: the header of a patch and one line per record, as text or JSON.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"
#include "engine/apply_texts.h"
#include "engine/file_patch.h"
#include "engine/record_stream.h"
#include "terminal/terminal_prompt.h"
#include "terminal/terminal_text.h"
#include "tree/apply_run.h"
#include "tree/patch2_records_source.h"
#include "tree/strings.h"

namespace tlm::cli {
namespace {

// The values of one record, copied out of the reader so that they can be printed after the patch
// is closed.
struct RecordLine {
  std::string name;
  bool newFile;
  uint32_t oldSize, oldSum, newSize, newSum;
  uint64_t oldPieces, newPieces;
  uint64_t literalBytes;
  std::string oldHash, newHash;  // in hex, empty without a hash trailer ("-" for a new file)
};

// What the record does, in the words of the text and of the JSON.
std::pair<const char*, const char*> Kind(const RecordLine& r) {
  // New files are settled first, whatever their sizes. Any other record counts as time only when
  // it has no pieces and size and sum agree on both sides: sizes 10 and 10, sums 500 and 500,
  // pieces 0 and 0. A single piece makes it a changed file.
  if (r.newFile) return {"新文件", "new"};
  bool timesOnly = r.oldPieces + r.newPieces == 0 && r.oldSize == r.newSize && r.oldSum == r.newSum;
  return timesOnly ? std::pair{"仅时间", "timeOnly"} : std::pair{"已修改", "changed"};
}

// Strings that come out of the patch go through ForTerminal before they are printed; the JSON form
// carries them without that step and relies on JSON escaping.
void PrintText(const PatchHeader& h, const std::vector<RecordLine>& records, bool hashes,
               bool chunked, int format) {
  std::printf("补丁格式：%d\n", format);
  std::printf("日期标记（构造日期的年、月、日之和）：%u\n默认应用文件夹：%s\n对话文本：%s\n",
              h.dateStamp, ForTerminal(h.defaultFolder, false).c_str(),
              ForTerminal(h.dialogText, false).c_str());
  std::printf("SHA-256 散列值：%s\n", !hashes ? "无"
                                      : chunked ? "有（大于 1 MiB 的内容按 1 MiB 分块计算）"
                                                : "有");
  std::printf("要移除的文件：%zu\n", h.deleteNames.size());
  for (const auto& name : h.deleteNames)
    std::printf("  %s\n", ForTerminal(ShownStoredName(name), false).c_str());
  std::printf("文件记录：%u\n", h.fileRecords);
  for (const auto& r : records) {
    // The casts make the 64-bit counts match %llu on platforms where uint64_t is another type,
    // such as unsigned long.
    std::printf(
        "  %s  %s  旧 %u 字节 和 %u  新 %u 字节 和 %u  旧数据块 %llu  新数据块 %llu  字面字节 "
        "%llu\n",
        ForTerminal(ShownStoredName(r.name), false).c_str(), Kind(r).first, r.oldSize, r.oldSum,
        r.newSize, r.newSum, static_cast<unsigned long long>(r.oldPieces),
        static_cast<unsigned long long>(r.newPieces),
        static_cast<unsigned long long>(r.literalBytes));
    // newHash is filled only when the patch has digests. For a new file the left side reads "-".
    if (!r.newHash.empty())
      std::printf("    SHA-256 %s -> %s\n", r.oldHash.c_str(), r.newHash.c_str());
  }
}

// `patch` is the name as the user gave it, so it is "-" for standard input. Each list entry is
// finished as JSON text first and then joined into its array. Names appear twice, as shown to the
// user and as stored in the patch.
void PrintInfoJson(const std::string& patch, const PatchHeader& h,
                   const std::vector<RecordLine>& records, bool hashes, bool chunked, int format,
                   TerminalPrompt& prompt) {
  std::vector<std::string> deletes, items;
  for (const auto& name : h.deleteNames) {
    deletes.push_back(
        JsonObject().Text("name", ShownStoredName(name)).Text("storedName", name).Str());
  }
  for (const RecordLine& r : records) {
    JsonObject item;
    item.Text("name", ShownStoredName(r.name))
        .Text("storedName", r.name)
        .Text("kind", Kind(r).second)
        .Bool("newFile", r.newFile)
        .Number("oldSize", r.oldSize)
        .Number("oldSum", r.oldSum)
        .Number("newSize", r.newSize)
        .Number("newSum", r.newSum)
        .Number("oldPieces", r.oldPieces)
        .Number("newPieces", r.newPieces)
        .Number("literalBytes", r.literalBytes);
    // Without digests both keys are left out. With them, a new file gets null for the old digest,
    // not the "-" of the text form.
    if (hashes) {
      if (r.newFile) {
        item.Null("oldSha256");
      } else {
        item.Text("oldSha256", r.oldHash);
      }
      item.Text("newSha256", r.newHash);
    }
    items.push_back(item.Str());
  }
  // The status is fixed because this is reached only after every record has been read; failures
  // are printed by PrintJsonFailure.
  JsonObject o = JsonHead("info", kExitOk);
  PrintJson(o.Text("patch", patch)
                .Number("format", format)
                .Number("dateStamp", h.dateStamp)
                .Text("defaultFolder", h.defaultFolder)
                .Text("dialogText", h.dialogText)
                .Raw("deleteNames", JsonArray(deletes))
                .Bool("hashes", hashes)
                .Bool("chunkedHashes", chunked)
                .Number("recordCount", h.fileRecords)
                .Raw("records", JsonArray(items))
                .Raw("messages", JsonTextArray(prompt.Shown())));
}

}  // namespace

// Reads the whole patch into `records` and prints only at the end, so a patch that breaks off at a
// later record gives a failure and no partial list on standard output. The order is: spool if
// needed, open, read the records, check the trailer, copy the header, close, print.
int RunInfoCommand(const Options& options) {
  TerminalPrompt prompt;
  LogFile log;
  RunContext ctx{prompt, log};
  // The one way out on failure. An empty text adds no message of its own; with --json the messages
  // shown so far still go out in a JSON object, so its reader gets an answer on failure too.
  auto fail = [&](const std::string& text) {
    if (!text.empty()) {
      prompt.Message(text, text::kApplyInputErrorCaption, PromptIcon::kNone,
                     PromptOwner::kMainWindow);
    }
    if (options.json) PrintJsonFailure("info", kExitFailure, prompt.Shown());
    return kExitFailure;
  };
  // "-": the patch comes on standard input, kept in a private folder while it is read.
  PrivateTempDir spool;
  // `spool` is declared outside the branch below, so the private folder's object lives until the
  // function returns, while this path points into it.
  std::string patchPath = options.infoPatch;
  if (patchPath == "-") {
    auto spooled = SpoolPatchFromStdin(spool);
    if (!spooled) return fail(spooled.message());
    patchPath = *spooled;
  }
  CPatchDoc doc(ctx);
  doc.SetPathName(patchPath);
  if (doc.OpenPatch() != 1) return fail(std::string(text::kOpenPatchFailed));
  std::vector<RecordLine> records;
  std::unique_ptr<RecordSource> source = OpenPatchRecords(doc, ctx, "", false, false);
  if (!source) {
    doc.ClosePatch();
    return fail("");
  }
  RecordSource& reader = *source;
  const HashTrailer* hashes = doc.Hashes();
  bool failed = false;
  // One record object is reused for every turn, so its values must be copied into `line` before
  // the next call of Next.
  for (CFilePatch record(ctx); reader.Index() < reader.Count();) {
    if (reader.Next(record) != 1) {
      failed = true;
      break;
    }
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
    // The second format carries the digests in every record.
    if (hashes || record.m_bHasHashes) {
      // Next has already moved the index on: after the first record Index() is 1 and its digests
      // are at records[0]. Without a trailer the digests come from the record itself.
      const RecordHashes h = hashes ? hashes->records[static_cast<size_t>(reader.Index() - 1)]
                                    : RecordHashes{record.m_oldHash, record.m_newHash};
      line.oldHash = record.m_bNewFile ? std::string("-") : ToHex(h.oldHash);
      line.newHash = ToHex(h.newHash);
    }
    records.push_back(std::move(line));
  }
  if (failed) {
    doc.ClosePatch();
    return fail("");
  }
  // The trailer must begin where the records end, as the apply's pre-check demands (a patch with
  // the trailer is one of the first format, read by a RecordReader).
  if (hashes && static_cast<RecordReader&>(reader).EndOfRecords() != hashes->start) {
    doc.ClosePatch();
    // Names the patch as the user typed it, not the path of the spooled copy.
    return fail(std::string(apply_text::kTrailerMisplaced) + options.infoPatch);
  }
  // What the output needs from the document is taken here, before ClosePatch, so printing does not
  // touch a closed document.
  PatchHeader header = doc.Header();
  // The format is asked as well as the trailer, so a patch of the second format is reported as
  // having digests even when it holds no records.
  const bool hasHashes = hashes != nullptr || doc.Format() == 2;
  // Digests of contents over one chunk that are no plain SHA-256 of the file (the trailer's
  // second version).
  const bool chunked =
      hashes != nullptr && hashes->version >= patch_format::kHashTrailerChunkedVersion;
  const int format = doc.Format();
  doc.ClosePatch();
  // --json wins over --quiet; with --quiet alone a good patch prints nothing and only the exit
  // status tells.
  if (options.json) {
    PrintInfoJson(options.infoPatch, header, records, hasHashes, chunked, format, prompt);
  } else if (!options.quiet) {
    PrintText(header, records, hasHashes, chunked, format);
  }
  return kExitOk;
}

}  // namespace tlm::cli
