#include "platform/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace tlm {
namespace {

// One conversion with iconv, failing on the first character it cannot carry over.
Result<std::string> Convert(const char* to, const char* from, std::string_view input,
                            const char* what) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return Status::Error(std::string("文本转换不可用：") + from + " -> " + to);
  }
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  std::string out(input.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t done = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + done;
    size_t outLeft = out.size() - done;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    done = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    return Status::Error(std::string(what) + std::string(input));
  }
  out.resize(done);
  return out;
}

}  // namespace

Result<std::string> ToGbk(std::string_view utf8) {
  return Convert("CP936", "UTF-8", utf8, "下列文本无法以 GBK 编码保存：");
}

Result<std::string> FromGbk(std::string_view gbk) {
  return Convert("UTF-8", "CP936", gbk, "下列文本不是有效的 GBK 编码：");
}

std::string CutGbkAtCharBoundary(std::string_view gbk, size_t maxBytes) {
  size_t i = 0;
  while (i < gbk.size()) {
    unsigned char c = static_cast<unsigned char>(gbk[i]);
    size_t width = (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
    if (i + width > maxBytes) break;
    i += width;
  }
  return std::string(gbk.substr(0, i));
}

Result<std::string> CutUtf8ToGbkBytes(std::string_view utf8, size_t maxBytes, bool* wasCut) {
  auto gbk = ToGbk(utf8);
  if (!gbk) return gbk.status();
  std::string cut = CutGbkAtCharBoundary(*gbk, maxBytes);
  if (wasCut) *wasCut = cut.size() != gbk->size();
  return FromGbk(cut);
}

}  // namespace tlm
