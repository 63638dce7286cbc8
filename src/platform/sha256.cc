// The block functions of libcrypto rather than its EVP interface: they are all this needs, they
// carry no provider machinery, and so the statically linked stub grows by some 30 KB instead of
// several MB. OpenSSL 3 marks them deprecated but keeps them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/sha256.h"

#include <openssl/sha.h>

namespace tlm {

struct Sha256::State {
  SHA256_CTX ctx;
};

Sha256::Sha256() : m_state(new State) {
  SHA256_Init(&m_state->ctx);
}

Sha256::~Sha256() {
  delete m_state;
}

void Sha256::Update(const void* data, size_t size) {
  if (size > 0) SHA256_Update(&m_state->ctx, data, size);
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  SHA256_Final(digest.data(), &m_state->ctx);
  SHA256_Init(&m_state->ctx);
  return digest;
}

Sha256Digest Sha256::Of(const void* data, size_t size) {
  Sha256 sha;
  sha.Update(data, size);
  return sha.Final();
}

std::string ToHex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace tlm
