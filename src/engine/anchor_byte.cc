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

  std::array<ByteGapStats, 256> stats{};
  for (size_t p = 0; p < length; ++p) {
    ByteGapStats& s = stats[data[p]];
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(p) - s.lastPosition);
    s.gapSum += gap;
    // A gap is below 2^32, so its square is exact in 64 bits before it becomes a double.
    s.sumOfSquares += static_cast<double>(gap * gap);
    s.lastPosition = static_cast<int64_t>(p);
    ++s.count;
  }
  const double total = static_cast<double>(length) + 1.0;
  for (ByteGapStats& s : stats) {
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(length) - s.lastPosition);
    s.gapSum += gap;
    s.sumOfSquares += static_cast<double>(gap * gap);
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
