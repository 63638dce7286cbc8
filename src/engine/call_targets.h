#pragma once
// Call targets made absolute in the literal bytes of x86 machine code (docs/patch_format.md,
// "Code"). A call (`E8` and a 32-bit displacement from the end of the instruction) to a function
// that many places call has a different displacement at every call site, but one target: stored
// as the target, the calls of new code repeat each other and pack as repeats (so do the loads and
// addresses of data, RIP-relative `8B` and `8D`, on all 32 bits). libLLVM 15 -> 16:
// the literal bytes of its .text pack 10% smaller (and its differences 9%, where a call's
// difference is how far its target moved, EncodeCallDifferences below).
//
// The transform runs over the bytes of one literal piece, in the part of it that lies inside the
// code range, front to back: at an `E8` with 4 more bytes in that part, a displacement v that
// fits in B bits (signed) becomes (v + position after the instruction) modulo 2^B, sign-extended,
// and the scan goes on behind the 5 bytes (whether v fitted or not); elsewhere it goes on at the
// next byte. The stored value fits in B bits exactly when v did, so the reader finds the same
// calls and undoes each.

#include <cstddef>
#include <cstdint>

namespace tlm {

// A stretch of the new content (offsets in what the pieces make).
struct CodeRange {
  uint64_t start = 0;
  uint64_t length = 0;
  bool empty() const { return length == 0; }
  uint64_t end() const { return start + length; }
};

// The executable sections of an x86 or x86-64 ELF file, from the first one's start to the last
// one's end; empty for anything else (or headers that do not hold together).
CodeRange FindX86Code(const uint8_t* data, uint64_t size);

// B for a code range of `length` bytes: wide enough for a call from one end to the other, at
// least 24 and at most 32.
unsigned CallTargetBits(uint64_t length);

// Encodes the literal bytes `data` that make the positions [position, position + size) in place.
void EncodeCallTargets(uint8_t* data, uint64_t size, uint64_t position, const CodeRange& code);

// Undoes the encoding as the bytes of a literal piece arrive.
class CallTargetDecoder {
 public:
  // A piece that makes the positions [position, position + size).
  void Begin(const CodeRange& code, uint64_t position, uint64_t size);
  // `data` holds the piece's bytes from position `at` (the first one not final yet) on, `size` of
  // them. Decodes what it can and returns how many of them are final; the rest (at most 5 bytes,
  // the start of an instruction whose displacement has not arrived) must come again, first,
  // with more.
  uint64_t Decode(uint8_t* data, uint64_t size, uint64_t at);

 private:
  uint64_t m_next = 0;  // the position the scan looks at next
  uint64_t m_end = 0;   // where the scan ends (the piece or the code range, the nearer)
  unsigned m_bits = 32;
};

// The same for a difference piece, whose calls are found in its old bytes: the four difference
// bytes of a call hold the new target minus the old one, a 32-bit number, rather than bytewise
// differences (a call to a function that moved holds how far it moved, the same at every call).
// `diff` holds the piece's difference bytes (new byte minus old byte), encoded in place; the
// piece makes [position, position + size) from the old bytes `old` at `oldOffset` of its source.
void EncodeCallDifferences(uint8_t* diff, const uint8_t* old, uint64_t size, uint64_t position,
                           uint64_t oldOffset, const CodeRange& code);

// Undoes it a byte at a time, as the old bytes and differences of a piece arrive.
class CallDifferenceDecoder {
 public:
  void Begin(const CodeRange& code, uint64_t position, uint64_t oldOffset, uint64_t size);
  // `bytes` holds the old bytes of the piece's next `size` positions and receives its new ones.
  void Decode(uint8_t* bytes, const uint8_t* diff, size_t size);

 private:
  uint64_t m_at = 0;     // the position of the next byte
  uint64_t m_from = 0;   // where calls may start (the code range inside the piece)
  uint64_t m_end = 0;    // and where they must end
  uint32_t m_shift = 0;  // the piece's position minus its old offset
  unsigned m_group = 0;  // bytes of a call's number still to come
  int m_carry = 0;
  bool m_opcode = false;  // the byte before was an opcode of a data reference
};

// Adds the bytewise differences `diff` to `bytes` (modulo 256): a difference piece outside code.
void AddDifferences(uint8_t* bytes, const uint8_t* diff, size_t size);

}  // namespace tlm
