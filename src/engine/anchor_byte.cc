#include "engine/anchor_byte.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tlm {
namespace {

constexpr size_t kFirstThreshold = 80;
constexpr size_t kThresholdLimit = 500;
constexpr size_t kThresholdStep = 50;
constexpr double kMinMeanGap = 20.0;

}  // namespace

uint8_t ChooseAnchorByte(const uint8_t* data, size_t length) {
  if (length <= kFirstThreshold) return 0;  // the threshold loop below would not run

  // The gaps' squares are summed as exact integers: every byte value that occurs has at least
  // two gaps of at least 1 adding up to N + 1 <= 2^32, so its sum of squares stays below 2^64.
  // Only the mean and the deviation are worked out in double precision, once per value.
  std::array<int64_t, 256> last;
  last.fill(-1);
  std::array<uint64_t, 256> squares{};
  std::array<int64_t, 256> counts{};
  for (size_t p = 0; p < length; ++p) {
    const uint8_t v = data[p];
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(p) - last[v]);
    squares[v] += gap * gap;
    last[v] = static_cast<int64_t>(p);
    ++counts[v];
  }
  std::array<ByteGapStats, 256> stats{};
  const double total = static_cast<double>(length) + 1.0;
  for (int v = 0; v < 256; ++v) {
    ByteGapStats& s = stats[v];
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(length) - last[v]);
    s.count = counts[v];
    s.lastPosition = last[v];
    s.gapSum = static_cast<uint64_t>(length) + 1;
    // A value that never occurs has the single gap N + 1, whose square may need 65 bits.
    s.sumOfSquares =
        static_cast<double>(squares[v]) + static_cast<double>(gap) * static_cast<double>(gap);
    const double gaps = static_cast<double>(s.count + 1);
    s.mean = total / gaps;
    // Rounding can take the variance of perfectly even gaps a hair below zero.
    s.deviation = std::sqrt(std::max(0.0, s.sumOfSquares / gaps - s.mean * s.mean));
  }

  for (size_t threshold = kFirstThreshold; threshold < kThresholdLimit && threshold < length;
       threshold += kThresholdStep) {
    int chosen = -1;
    for (int v = 0; v < 256; ++v) {
      const ByteGapStats& s = stats[v];
      if (s.mean < kMinMeanGap || s.mean > static_cast<double>(threshold)) continue;
      if (chosen < 0 || s.deviation < stats[chosen].deviation) chosen = v;
    }
    if (chosen >= 0) return static_cast<uint8_t>(chosen);
  }
  return 0;
}

}  // namespace tlm
