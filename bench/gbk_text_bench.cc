// Speed of the built-in CP936 table against iconv, on the kind of text a patch holds: short
// Chinese and ASCII file names, converted one at a time. Prints both times and the ratio.
//
//   cmake --build build --target gbk_text_bench && build/bench/gbk_text_bench

#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gbk_text.h"

namespace {

// The conversion as the platform layer did it before the table: one converter per call.
std::string IconvConvert(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  std::string out(input.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

template <typename F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::vector<std::string> names;
  const char* parts[] = {"补丁", "文件", "程序", "数据", "setup", "bin", "配置", "lib", "说明书"};
  for (int i = 0; i < 20000; ++i) {
    names.push_back(std::string(parts[i % 9]) + "\\" + parts[(i / 9) % 9] + "_" +
                    std::to_string(i) + ".dll");
  }
  std::vector<std::string> gbk;
  for (const auto& n : names) gbk.push_back(*tlm::ToGbk(n));
  size_t sink = 0;
  constexpr int kRounds = 5;
  double table = Seconds([&] {
    for (int r = 0; r < kRounds; ++r) {
      for (size_t i = 0; i < names.size(); ++i) {
        sink += tlm::ToGbk(names[i])->size() + tlm::FromGbk(gbk[i])->size();
      }
    }
  });
  double perCall = Seconds([&] {
    for (int r = 0; r < kRounds; ++r) {
      for (size_t i = 0; i < names.size(); ++i) {
        sink += IconvConvert("CP936", "UTF-8", names[i]).size() +
                IconvConvert("UTF-8", "CP936", gbk[i]).size();
      }
    }
  });
  // A long text in one call, where opening the converter does not count.
  std::string longText;
  for (const auto& n : names) longText += n;
  std::string longGbk = *tlm::ToGbk(longText);
  double tableLong = Seconds([&] {
    for (int r = 0; r < 20; ++r)
      sink += tlm::ToGbk(longText)->size() + tlm::FromGbk(longGbk)->size();
  });
  double iconvLong = Seconds([&] {
    for (int r = 0; r < 20; ++r) {
      sink += IconvConvert("CP936", "UTF-8", longText).size() +
              IconvConvert("UTF-8", "CP936", longGbk).size();
    }
  });
  const double conversions = 2.0 * kRounds * names.size();
  std::printf("short names, %.0f conversions: table %.1f ns each, iconv %.1f ns each (%.1fx)\n",
              conversions, table / conversions * 1e9, perCall / conversions * 1e9, perCall / table);
  std::printf("one text of %zu bytes, 40 conversions: table %.2f ms, iconv %.2f ms (%.1fx)\n",
              longText.size(), tableLong * 1e3, iconvLong * 1e3, iconvLong / tableLong);
  return sink == 0;
}
