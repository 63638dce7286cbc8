// Call targets made absolute in literal bytes of machine code: the decoder gives back every byte
// however the piece arrives, calls to one target from different places become the same bytes,
// and only x86 ELF files have a code range.

#include "engine/call_targets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/little_endian.h"

namespace tlm {
namespace {

// Decodes a piece that arrives in slices of at most `slice` bytes, keeping what is not final at
// the front of the next slice, as the apply's buffer does.
std::vector<uint8_t> DecodeInSlices(std::vector<uint8_t> stored, uint64_t position,
                                    const CodeRange& code, size_t slice) {
  CallTargetDecoder decoder;
  decoder.Begin(code, position, stored.size());
  std::vector<uint8_t> out;
  std::vector<uint8_t> pending;
  for (size_t at = 0; at < stored.size(); at += slice) {
    const size_t take = std::min(slice, stored.size() - at);
    const uint64_t first = position + at - pending.size();
    pending.insert(pending.end(), stored.begin() + at, stored.begin() + at + take);
    const uint64_t final = decoder.Decode(pending.data(), pending.size(), first);
    EXPECT_LE(pending.size() - final, 5u);
    out.insert(out.end(), pending.begin(), pending.begin() + final);
    pending.erase(pending.begin(), pending.begin() + final);
  }
  EXPECT_TRUE(pending.empty());
  return out;
}

TEST(CallTargets, EveryByteComesBackWhateverTheSlices) {
  std::mt19937 random(7);
  // Code dense with calls (displacements near and far, some not fitting), and plain bytes.
  std::vector<uint8_t> content(20000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(random());
  for (size_t i = 0; i + 5 <= content.size(); i += 3 + random() % 9) {
    if (random() % 3 == 0) {  // a load or address of data (`8B`/`8D`, RIP-relative), or not
      content[i] = random() % 2 ? 0x8B : 0x8D;
      content[i + 1] = static_cast<uint8_t>(random() % 2 ? 0x05 | (random() % 8) << 3 : random());
      continue;
    }
    content[i] = 0xE8;
    const int32_t v = static_cast<int32_t>(random() % 4 == 0 ? random() : random() % 40000) -
                      (random() % 2 ? 20000 : 0);
    le::StoreU32(content.data() + i + 1, static_cast<uint32_t>(v));
  }
  struct Case {
    uint64_t position;  // where the piece lies in the new content
    CodeRange code;
  };
  const Case cases[] = {
      {0, {0, 20000}},                     // the whole piece is code
      {1000, {3000, 5000}},                // code starts and ends inside the piece
      {50000, {0, 60000}},                 // the piece ends where the code does not
      {70000, {0, 60000}},                 // no code at all
      {1u << 30, {0, uint64_t{1} << 33}},  // targets of 32 bits
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stored = content;
    EncodeCallTargets(stored.data(), stored.size(), c.position, c.code);
    if (c.position + content.size() > c.code.start && c.position < c.code.end()) {
      EXPECT_NE(stored, content) << c.position;
    } else {
      EXPECT_EQ(stored, content) << c.position;
    }
    for (size_t slice : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, content.size()}) {
      EXPECT_EQ(DecodeInSlices(stored, c.position, c.code, slice), content)
          << c.position << " slice " << slice;
    }
  }
}

TEST(CallTargets, DifferencesComeBackAndAMovedTargetIsOneNumber) {
  std::mt19937 random(9);
  std::vector<uint8_t> old(30000);
  for (auto& b : old) b = static_cast<uint8_t>(random());
  for (size_t i = 0; i + 6 <= old.size(); i += 3 + random() % 9) {
    old[i] = random() % 3 ? 0xE8 : 0x8D;
    if (old[i] == 0x8D && random() % 2) old[i + 1] = 0x05;
  }
  std::vector<uint8_t> made = old;
  for (size_t i = 0; i < made.size(); i += 1 + random() % 5) made[i] ^= random() % 4;
  const CodeRange code{5000, 20000};
  const uint64_t position = 1000, oldOffset = 777;
  std::vector<uint8_t> diff(made.size());
  for (size_t i = 0; i < made.size(); ++i) diff[i] = static_cast<uint8_t>(made[i] - old[i]);
  std::vector<uint8_t> stored = diff;
  EncodeCallDifferences(stored.data(), old.data(), stored.size(), position, oldOffset, code);
  EXPECT_NE(stored, diff);
  for (size_t slice : {size_t{1}, size_t{2}, size_t{5}, size_t{4096}, old.size()}) {
    CallDifferenceDecoder decoder;
    decoder.Begin(code, position, oldOffset, old.size());
    std::vector<uint8_t> bytes = old;
    for (size_t at = 0; at < bytes.size(); at += slice) {
      decoder.Decode(bytes.data() + at, stored.data() + at, std::min(slice, bytes.size() - at));
    }
    EXPECT_EQ(bytes, made) << "slice " << slice;
  }
  // Two calls to a function that moved 0x1234 bytes: the same number, however far the piece
  // itself moved.
  std::vector<uint8_t> before = {0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0};
  le::StoreU32(before.data() + 1, 0x10000 - 5);
  le::StoreU32(before.data() + 6, 0x10000 - 10);
  std::vector<uint8_t> after = before;  // the piece moved by 0x100, the function by 0x1234
  le::StoreU32(after.data() + 1, 0x10000 + 0x1234 - 0x100 - 5);
  le::StoreU32(after.data() + 6, 0x10000 + 0x1234 - 0x100 - 10);
  std::vector<uint8_t> d(10);
  for (size_t i = 0; i < 10; ++i) d[i] = static_cast<uint8_t>(after[i] - before[i]);
  EncodeCallDifferences(d.data(), before.data(), d.size(), 0x100, 0, {0, 1 << 20});
  EXPECT_EQ(le::LoadU32(d.data() + 1), 0x1234u);
  EXPECT_EQ(le::LoadU32(d.data() + 6), 0x1234u);
}

TEST(CallTargets, CallsToOneTargetBecomeTheSameBytes) {
  const CodeRange code{0, 1 << 20};
  std::vector<uint8_t> a(5), b(5);
  // Calls at 100 and at 70,000 to the function at 500,000.
  a[0] = b[0] = 0xE8;
  le::StoreU32(a.data() + 1, 500000 - 105);
  le::StoreU32(b.data() + 1, 500000 - 70005);
  EncodeCallTargets(a.data(), a.size(), 100, code);
  EncodeCallTargets(b.data(), b.size(), 70000, code);
  EXPECT_EQ(a, b);
  EXPECT_EQ(le::LoadU32(a.data() + 1), 500000u);
  // So do two loads of one datum (`mov rax, [rip + d]`).
  std::vector<uint8_t> c = {0x8B, 0x05, 0, 0, 0, 0}, e = c;
  le::StoreU32(c.data() + 2, 0x5000000 - 106);
  le::StoreU32(e.data() + 2, 0x5000000 - 80006);
  EncodeCallTargets(c.data(), c.size(), 100, code);
  EncodeCallTargets(e.data(), e.size(), 80000, code);
  EXPECT_EQ(c, e);
  // A displacement beyond the code's width stays as it is.
  std::vector<uint8_t> far = {0xE8, 0, 0, 0, 0x40};
  const std::vector<uint8_t> before = far;
  EncodeCallTargets(far.data(), far.size(), 100, code);
  EXPECT_EQ(far, before);
}

TEST(CallTargets, OnlyTheExecutableSectionsOfAnX86ElfAreCode) {
  // An ELF64 file: header, then three section headers at 0x40 (null, code at 0x200 of 0x100
  // bytes, data at 0x300).
  std::vector<uint8_t> elf(0x400);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  le::StoreU16(elf.data() + 18, 62);
  le::StoreU64(elf.data() + 0x28, 0x40);
  le::StoreU16(elf.data() + 0x3A, 64);
  le::StoreU16(elf.data() + 0x3C, 3);
  auto section = [&](int k, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size) {
    uint8_t* h = elf.data() + 0x40 + 64 * k;
    le::StoreU32(h + 4, type);
    le::StoreU64(h + 8, flags);
    le::StoreU64(h + 0x18, offset);
    le::StoreU64(h + 0x20, size);
  };
  section(1, 1, 6, 0x200, 0x100);
  section(2, 1, 3, 0x300, 0x80);
  CodeRange code = FindX86Code(elf.data(), elf.size());
  EXPECT_EQ(code.start, 0x200u);
  EXPECT_EQ(code.length, 0x100u);
  // A section beyond the end of the file does not count; another machine has no code.
  section(1, 1, 6, 0x200, 0x1000);
  EXPECT_TRUE(FindX86Code(elf.data(), elf.size()).empty());
  section(1, 1, 6, 0x200, 0x100);
  le::StoreU16(elf.data() + 18, 183);  // AArch64
  EXPECT_TRUE(FindX86Code(elf.data(), elf.size()).empty());
  le::StoreU16(elf.data() + 18, 62);
  le::StoreU16(elf.data() + 0x3C, 60000);  // more headers than the file holds
  EXPECT_TRUE(FindX86Code(elf.data(), elf.size()).empty());
  EXPECT_TRUE(FindX86Code(elf.data(), 10).empty());
}

}  // namespace
}  // namespace tlm
