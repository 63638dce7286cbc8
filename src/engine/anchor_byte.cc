#include "engine/anchor_byte.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/in_parts.h"

namespace tlm {
namespace {

constexpr size_t kFirstThreshold = 80;
constexpr size_t kThresholdLimit = 500;
constexpr size_t kThresholdStep = 50;
constexpr double kMinMeanGap = 20.0;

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

// The same totals from chunks of the content counted apart, on several workers at once for a
// large content. Each value's state in a chunk is one word, its count in the upper half and its
// last position + 1 in the lower half, which needs N < 2^32 - 1; a chunk counts its first gap of
// a value from the position before the chunk and keeps where the value first occurs, and the
// chunks are joined in order, the first gap of each replaced by the gap from the value's last
// occurrence in the chunks before. Every sum is an exact integer (the arithmetic wraps modulo 2^64
// on the way, the result fits), so the result depends neither on the chunks nor on the workers.
constexpr uint64_t kOne = uint64_t(1) << 32;
constexpr uint64_t kLow = kOne - 1;
constexpr size_t kMinChunk = size_t(1) << 20;

struct ChunkTotals {
  std::array<uint64_t, 256> state;
  std::array<uint64_t, 256> squares;
  std::array<uint32_t, 256> first;
};

// Positions [from, to).
void CountChunk(const uint8_t* data, size_t from, size_t to, ChunkTotals& t) {
  t.state.fill(from);
  t.squares.fill(0);
  for (size_t p = from; p < to; ++p) {
    const uint8_t v = data[p];
    const uint64_t s = t.state[v];
    if (s < kOne) t.first[v] = static_cast<uint32_t>(p);  // the value's first occurrence
    const uint64_t gap = p + 1 - (s & kLow);
    t.squares[v] += gap * gap;
    t.state[v] = s + kOne + gap;
  }
}

void CountInChunks(const uint8_t* data, size_t length, unsigned workers, size_t minChunk,
                   GapTotals& t) {
  // Several chunks a worker, so that one held back by a busy machine leaves its share to others.
  const size_t chunks =
      std::max<size_t>(1, std::min<size_t>(workers > 1 ? size_t(4) * workers : 1,
                                           length / std::max<size_t>(minChunk, 1)));
  ChunkTotals one;
  std::vector<ChunkTotals> many;
  ChunkTotals* counted = &one;
  if (chunks > 1) {
    many.resize(chunks);
    counted = many.data();
  }
  InParts(chunks, workers, [&](size_t k) {
    CountChunk(data, length * k / chunks, length * (k + 1) / chunks, counted[k]);
  });
  for (int v = 0; v < 256; ++v) {
    uint64_t count = 0, squares = 0;
    uint64_t lastPlusOne = 0;  // of the value's latest occurrence so far; 0: none, position -1
    for (size_t k = 0; k < chunks; ++k) {
      const ChunkTotals& c = counted[k];
      const uint64_t n = c.state[v] >> 32;
      if (n == 0) continue;
      const uint64_t from = length * k / chunks;
      const uint64_t first = c.first[v];
      const uint64_t own = first + 1 - from, real = first + 1 - lastPlusOne;
      squares += c.squares[v] - own * own + real * real;
      lastPlusOne = c.state[v] & kLow;
      count += n;
    }
    t.counts[v] = count;
    if (count > 0) {
      const uint64_t end = length + 1 - lastPlusOne;  // up to position N
      t.squares[v] = squares + end * end;
    }
  }
}

struct ValueStats {
  double mean = 0;
  double deviation = 0;
};

}  // namespace

// (A value that never occurs has the single gap N + 1, whose square may need 65 bits: the caller
// works that one out itself.)
GapTotals CountGaps(const uint8_t* data, size_t length, unsigned workers, size_t minChunk) {
  GapTotals totals;
  if (length < (uint64_t(1) << 32) - 1) {
    CountInChunks(data, length, workers, minChunk, totals);
  } else {
    CountPlain(data, length, totals);
  }
  return totals;
}

uint8_t ChooseAnchorByte(const uint8_t* data, size_t length, unsigned workers, size_t minChunk) {
  if (length <= kFirstThreshold) return 0;  // the threshold loop below would not run

  // The gaps' squares are summed as exact integers; only the mean and the deviation are worked
  // out in double precision, once per value.
  const GapTotals totals = CountGaps(data, length, workers, minChunk);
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
