#pragma once
// SHA-256 of file contents: the strong fingerprint a patch may carry for every record beside the
// byte sum (the hash trailer, docs/patch_format.md). The digest comes from libcrypto (OpenSSL).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tlm {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything added so far; the object starts afresh afterwards.
  Sha256Digest Final();

  // The digest of one buffer.
  static Sha256Digest Of(const void* data, size_t size);

 private:
  struct State;
  State* m_state;
};

// Lower-case hexadecimal, 64 characters.
std::string ToHex(const Sha256Digest& digest);

}  // namespace tlm
