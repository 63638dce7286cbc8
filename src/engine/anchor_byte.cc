#include "engine/anchor_byte.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/both_at_once.h"

namespace tlm {
namespace {

constexpr size_t kFirstThreshold = 80;
constexpr size_t kThresholdLimit = 500;
constexpr size_t kThresholdStep = 50;
constexpr double kMinMeanGap = 20.0;

// The exact integer gap statistics of every byte value in a content of N bytes: how often it
// occurs and, for a value that occurs, the sum of its gaps' squares, the first gap counted from
// position -1 and the last up to position N. Such a value has at least two gaps of at least 1
// adding up to N + 1 <= 2^32, so the sum stays below 2^64. (A value that never occurs has the
// single gap N + 1, whose square may need 65 bits: the caller works that one out itself.)
struct GapTotals {
  std::array<uint64_t, 256> squares{};
  std::array<uint64_t, 256> counts{};
};

// One pass, position by position; any length.
void CountPlain(const uint8_t* data, size_t length, GapTotals& t) {
  std::array<int64_t, 256> last;
  last.fill(-1);
  for (size_t p = 0; p < length; ++p) {
    const uint8_t v = data[p];
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(p) - last[v]);
    t.squares[v] += gap * gap;
    last[v] = static_cast<int64_t>(p);
    ++t.counts[v];
  }
  for (int v = 0; v < 256; ++v) {
    const uint64_t gap = static_cast<uint64_t>(static_cast<int64_t>(length) - last[v]);
    if (t.counts[v] > 0) t.squares[v] += gap * gap;
  }
}

// The same totals from two halves, the first walked forwards from position -1 and the second
// backwards from position N, each on its own: a large content has its second half counted on a
// second thread. Each value's state is one word, its count in the upper half and a position in
// the lower half, which needs N < 2^32 - 1. The gap between the last occurrence in the first half
// and the first in the second is added when the halves are joined; every sum stays an exact
// integer, so the result does not depend on how the work was shared.
constexpr uint64_t kOne = uint64_t(1) << 32;
constexpr uint64_t kLow = kOne - 1;
constexpr size_t kSecondThreadFrom = size_t(1) << 20;

struct HalfTotals {
  std::array<uint64_t, 256> state;
  std::array<uint64_t, 256> squares;
};

// Positions [0, half): the state's lower half is the last position + 1 (0: none yet).
void CountFront(const uint8_t* data, size_t half, HalfTotals& t) {
  t.state.fill(0);
  t.squares.fill(0);
  for (size_t p = 0; p < half; ++p) {
    const uint8_t v = data[p];
    const uint64_t s = t.state[v];
    const uint64_t gap = p + 1 - (s & kLow);
    t.squares[v] += gap * gap;
    t.state[v] = s + kOne + gap;
  }
}

// Positions [half, length), from the end: the lower half is the first position seen so far
// (length: none yet).
void CountBack(const uint8_t* data, size_t half, size_t length, HalfTotals& t) {
  t.state.fill(length);
  t.squares.fill(0);
  for (size_t p = length; p-- > half;) {
    const uint8_t v = data[p];
    const uint64_t s = t.state[v];
    const uint64_t gap = (s & kLow) - p;
    t.squares[v] += gap * gap;
    t.state[v] = s + kOne - gap;
  }
}

void CountInHalves(const uint8_t* data, size_t length, GapTotals& t) {
  const size_t half = length / 2;
  HalfTotals front, back;
  BothAtOnce(
      length >= kSecondThreadFrom, [&] { CountFront(data, half, front); },
      [&] { CountBack(data, half, length, back); });
  for (int v = 0; v < 256; ++v) {
    const uint64_t frontCount = front.state[v] >> 32, backCount = back.state[v] >> 32;
    const uint64_t lastFront = (front.state[v] & kLow) - 1;  // when frontCount > 0
    const uint64_t firstBack = back.state[v] & kLow;         // when backCount > 0
    t.counts[v] = frontCount + backCount;
    // The front half counted its first gap from -1, the back half its last up to N.
    if (frontCount > 0 && backCount > 0) {
      const uint64_t join = firstBack - lastFront;
      t.squares[v] = front.squares[v] + back.squares[v] + join * join;
    } else if (frontCount > 0) {
      const uint64_t end = length - lastFront;
      t.squares[v] = front.squares[v] + end * end;
    } else if (backCount > 0) {
      const uint64_t start = firstBack + 1;
      t.squares[v] = back.squares[v] + start * start;
    }
  }
}

struct ValueStats {
  double mean = 0;
  double deviation = 0;
};

}  // namespace

uint8_t ChooseAnchorByte(const uint8_t* data, size_t length) {
  if (length <= kFirstThreshold) return 0;  // the threshold loop below would not run

  // The gaps' squares are summed as exact integers; only the mean and the deviation are worked
  // out in double precision, once per value.
  GapTotals totals;
  if (length < (uint64_t(1) << 32) - 1) {
    CountInHalves(data, length, totals);
  } else {
    CountPlain(data, length, totals);
  }
  std::array<ValueStats, 256> stats{};
  const double total = static_cast<double>(length) + 1.0;
  for (int v = 0; v < 256; ++v) {
    ValueStats& s = stats[v];
    const double sumOfSquares =
        totals.counts[v] > 0 ? static_cast<double>(totals.squares[v]) : total * total;
    const double gaps = static_cast<double>(totals.counts[v] + 1);
    s.mean = total / gaps;
    // Rounding can take the variance of perfectly even gaps a hair below zero.
    s.deviation = std::sqrt(std::max(0.0, sumOfSquares / gaps - s.mean * s.mean));
  }

  for (size_t threshold = kFirstThreshold; threshold < kThresholdLimit && threshold < length;
       threshold += kThresholdStep) {
    int chosen = -1;
    for (int v = 0; v < 256; ++v) {
      const ValueStats& s = stats[v];
      if (s.mean < kMinMeanGap || s.mean > static_cast<double>(threshold)) continue;
      if (chosen < 0 || s.deviation < stats[chosen].deviation) chosen = v;
    }
    if (chosen >= 0) return static_cast<uint8_t>(chosen);
  }
  return 0;
}

}  // namespace tlm
