#pragma once
// The chunked digest worked out the slow and obvious way, for tests to compare the product's
// against: SHA-256 of each MiB, then of those digests one after another; one chunk or none: the
// plain SHA-256 of the content.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sha256.h"

namespace tlm::test {

inline Sha256Digest ChunkedDigestByHand(const void* data, size_t size) {
  constexpr size_t kMiB = size_t{1} << 20;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size <= kMiB) return Sha256::Of(bytes, size);
  std::string digests;
  for (size_t at = 0; at < size; at += kMiB) {
    const Sha256Digest d = Sha256::Of(bytes + at, size - at < kMiB ? size - at : kMiB);
    digests.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  return Sha256::Of(digests.data(), digests.size());
}

inline Sha256Digest ChunkedDigestByHand(const std::string& content) {
  return ChunkedDigestByHand(content.data(), content.size());
}

}  // namespace tlm::test
