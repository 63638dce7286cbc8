#pragma once
// GzipInflater decodes gzip members (RFC 1952) from input handed in pieces into output buffers of
// the caller's: the member's header, its deflate data and its trailer, whose CRC-32 and length
// are checked. It holds no more than its decoder's state (a window of 32 KiB and tables), so a
// stream of any length is decoded in bounded memory.
//
// Two implementations share this interface and one is chosen when a program is linked (the
// TLM_STATIC_ZLIB property in src/CMakeLists.txt): isa-l's inflate, about twice as fast, for the
// programs that link shared libraries; zlib's for the stub, which links its libraries statically
// (isa-l comes as a shared library only). Both read headers and trailers alike, at the same
// bytes: a header whose method is not deflate, whose reserved flag bits are set or whose header
// CRC is wrong is damaged, a wrong CRC-32 as soon as its four bytes are there, then a wrong
// length. Damaged deflate data is refused by both, though not always at the same byte: one may
// still be waiting for input where the other has refused (a stream cut short, or damaged).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tlm {

class GzipInflater {
 public:
  enum class Step {
    kMore,       // all input taken or the output full: hand in more of either
    kMemberEnd,  // the member's trailer was checked; the input after it is left
    kDamaged,    // the member cannot be decoded, or a check failed
  };

  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // False when the decoder could not be set up; nothing else may be called then.
  bool ready() const { return m_state != nullptr; }

  // A member begins at the next input byte (its magic bytes).
  void StartMember();

  // The input to decode next (less than 4 GiB). It must stay valid until it is all taken or
  // replaced; the bytes not yet taken are those at NextIn(), AvailIn() of them.
  void SetInput(const uint8_t* data, size_t size);
  const uint8_t* NextIn() const;
  size_t AvailIn() const;

  // Decodes into out[0, size) (size less than 4 GiB) and sets *made to the bytes written there
  // (also on kMemberEnd). On kMore with the output full, the decoder may hold more output, and
  // the input's last bytes: call again before taking the input to have ended. On kDamaged, *made
  // is 0 and the member is given up; StartMember begins the next one.
  Step Inflate(uint8_t* out, size_t size, size_t* made);

  // The implementation linked in ("isa-l" or "zlib"), for tests and reports.
  static const char* Implementation();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tlm
