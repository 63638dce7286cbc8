#pragma once
// Shared pieces of the container tests: a fresh prompt, log and folder per test, $TMPDIR pointed
// into that folder (so the apply's private folders can be watched), and byte layouts written
// straight from the format tables with ByteBuilder and zlib, not with the container's writer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/gzip_member.h"
#include "container/patch_doc.h"
#include "platform/log_file.h"
#include "platform/run_context.h"
#include "support/byte_builder.h"
#include "support/scripted_prompt.h"
#include "support/temp_folder.h"

namespace tlm::test {

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    m_hadTmpDir = old != nullptr;
    if (old) m_oldTmpDir = old;
    std::filesystem::create_directories(m_folder / "tmp");
    setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmpDir) {
      setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  std::string PatchPath(const std::string& name = "fix.tlm") const {
    return (m_folder / name).string();
  }
  // Names in the test folder besides "tmp", and everything left under $TMPDIR.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.path())) {
      std::string name = entry.path().filename().string();
      if (name != "tmp") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool TmpDirEmpty() const { return std::filesystem::is_empty(m_folder / "tmp"); }

  ScriptedPrompt m_prompt;
  LogFile m_log;
  RunContext m_ctx{m_prompt, m_log};
  TempFolder m_folder;

 private:
  bool m_hadTmpDir = false;
  std::string m_oldTmpDir;
};

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// Standard gzip (RFC 1952) of `data`, made with zlib's deflate directly.
inline std::string GzipInMemory(const std::string& data) {
  return ZlibDeflate(data, Z_DEFAULT_COMPRESSION, 15 + 16);
}

// A patch document laid out from the header table; names and texts are GBK bytes.
inline std::string DocumentBytes(const std::string& gbkFolder, const std::string& gbkDialog,
                                 const std::vector<std::string>& gbkNames, uint16_t records,
                                 const std::string& body, uint32_t dateStamp = 2008,
                                 int64_t storedBodyOffset = -1) {
  ByteBuilder b;
  b.Field("Trelmont_Version1abc.13", 64).U32(dateStamp).Zeros(68).Zeros(68);
  b.Field(gbkFolder, 260).Field(gbkDialog, 260).U16(static_cast<uint16_t>(gbkNames.size()));
  for (const std::string& name : gbkNames) b.Field(name, 260);
  b.U16(records);
  b.U32(storedBodyOffset >= 0 ? static_cast<uint32_t>(storedBodyOffset)
                              : static_cast<uint32_t>(732 + 260 * gbkNames.size()));
  b.Bytes(body);
  return b.str();
}

// A record stream of `records` new files that together carry `dataBytes` random bytes (the last
// file takes the remainder), laid out from the record table: what the decompression follows.
inline std::string RecordsBody(int records, size_t dataBytes, uint32_t seed) {
  const std::string data = RandomBytes(dataBytes, seed);
  ByteBuilder b;
  size_t at = 0;
  for (int i = 0; i < records; ++i) {
    const size_t n = i + 1 == records ? dataBytes - at : dataBytes / records;
    b.Field("file", 8).U16(6).Field("f" + std::to_string(i % 10) + ".bin", 6);
    b.U32(1).U32(0).U32(0).U32(0).U32(static_cast<uint32_t>(n)).U64(0).U64(0).U64(0);
    b.U32(0).U32(n > 0 ? 1 : 0);
    if (n > 0) b.Field("newptch", 8).U32(0).U32(static_cast<uint32_t>(n)).Bytes(data.substr(at, n));
    at += n;
  }
  return b.str();
}

// The plain outer form: block (count, size), then the stream.
inline std::string PlainForm(const std::string& stream, uint32_t count = 0, uint32_t size = 0) {
  ByteBuilder b;
  b.U32(count).U32(size).Bytes(stream);
  return b.str();
}

inline uint32_t U32At(const std::string& bytes, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t U16At(const std::string& bytes, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace tlm::test
