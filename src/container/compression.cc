// Compression of the whole patch document with zlib's gzip file interface. The gzip stream is
// the standard format (RFC 1952) as that interface writes it; nothing of our own goes inside.
//
// Every call is checked: a failed read of the work file, a failed gzwrite or gzclose (a full
// disk), a damaged stream (negative gzread) and a stream that ends early (zlib reports
// Z_BUF_ERROR, "unexpected end of file") are failures with a message, never a silent success.

#include <zlib.h>

#include <vector>

#include "container/container_text.h"
#include "container/patch_doc.h"
#include "container/patch_format.h"

namespace tlm {
namespace pf = patch_format;
namespace txt = container_text;

namespace {

std::string GzErrorText(gzFile gz, int* errnum) {
  int err = Z_OK;
  const char* text = gzerror(gz, &err);
  if (errnum) *errnum = err;
  if (err == Z_ERRNO) return SystemErrorText(errno);
  return text ? text : "";
}

}  // namespace

int CPatchDoc::CompressPatch() {
  auto work = File::Open(m_strWorkPath, OpenMode::kRead);
  if (!work) {
    ShowError(std::string(txt::kOpenFileError) + m_strWorkPath + std::string(txt::kForCompression),
              PromptOwner::kMainWindow);
    return 0;
  }
  gzFile gz = gzopen(m_strPackedPath.c_str(), "wb");
  if (gz == nullptr) {
    ShowError(
        std::string(txt::kCreateFileError) + m_strPathName + std::string(txt::kForCompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto writeFailed = [this](const std::string& why) {
    ShowError(std::string(txt::kWriteFileError) + m_strPathName + "\n" + why +
                  std::string(txt::kForCompression),
              PromptOwner::kMainWindow);
    return 0;
  };
  std::vector<char> buffer(pf::kGzipChunk);
  for (;;) {
    size_t got = 0;
    Status st = work->Read(buffer.data(), buffer.size(), &got);
    if (!st) {
      gzclose(gz);
      ShowError(st.message() + std::string(txt::kForCompression), PromptOwner::kMainWindow);
      return 0;
    }
    if (got == 0) break;
    if (gzwrite(gz, buffer.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      std::string why = GzErrorText(gz, nullptr);
      gzclose(gz);
      return writeFailed(why);
    }
  }
  work->Close();
  // gzclose writes the rest of the stream and the trailer; its result says whether they landed.
  int rc = gzclose(gz);
  if (rc != Z_OK) {
    return writeFailed(rc == Z_ERRNO ? SystemErrorText(errno) : std::string(zError(rc)));
  }
  return 1;
}

int CPatchDoc::DecompressPatch() {
  if (m_tempDir.empty() && !MakeApplyFolder()) return 0;
  gzFile gz = gzopen(m_strAssemblyPath.c_str(), "rb");
  if (gz == nullptr) {
    ShowError(
        std::string(txt::kOpenFileError) + m_strPathName + std::string(txt::kForDecompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto work = File::Open(m_strWorkPath, OpenMode::kCreate, 0600);
  if (!work) {
    gzclose(gz);
    ShowError(
        std::string(txt::kCreateFileError) + m_strWorkPath + std::string(txt::kForDecompression),
        PromptOwner::kMainWindow);
    return 0;
  }
  auto damaged = [this](const std::string& why) {
    ShowError(std::string(txt::kDamagedStream) + m_strPathName + "\n" + why,
              PromptOwner::kMainWindow);
    return 0;
  };
  std::vector<char> buffer(pf::kGzipChunk);
  for (;;) {
    int got = gzread(gz, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      std::string why = GzErrorText(gz, nullptr);
      gzclose(gz);
      return damaged(why);
    }
    if (got == 0) {
      // The end of the input; a stream cut short leaves Z_BUF_ERROR behind.
      int err = Z_OK;
      std::string why = GzErrorText(gz, &err);
      if (err != Z_OK) {
        gzclose(gz);
        return damaged(why);
      }
      break;
    }
    Status st = work->WriteAll(buffer.data(), static_cast<size_t>(got));
    if (!st) {
      gzclose(gz);
      ShowError(st.message() + std::string(txt::kForDecompression), PromptOwner::kMainWindow);
      return 0;
    }
  }
  int rc = gzclose(gz);
  if (rc != Z_OK) return damaged(zError(rc));
  Status st = work->Close();
  if (!st) {
    ShowError(st.message() + std::string(txt::kForDecompression), PromptOwner::kMainWindow);
    return 0;
  }
  return 1;
}

}  // namespace tlm
