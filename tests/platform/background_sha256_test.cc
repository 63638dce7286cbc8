// The digest worked out on a second thread is that of every chunk handed over, in order, while the
// caller refills each buffer as soon as the queue lets it go.

#include "platform/background_sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace tlm {
namespace {

TEST(BackgroundSha256Test, DigestOfChunksWhoseBuffersAreRefilledAsSoonAsAllowed) {
  std::mt19937 random(5);
  constexpr size_t kBuffers = BackgroundSha256::kQueued + 1;
  constexpr size_t kBufferSize = 4096;
  for (size_t chunks : {size_t{0}, size_t{1}, kBuffers - 1, kBuffers, size_t{500}}) {
    SCOPED_TRACE(chunks);
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(kBufferSize));
    std::vector<uint8_t> all;
    BackgroundSha256 background;
    for (size_t i = 0; i < chunks; ++i) {
      // The buffer handed over kQueued chunks ago is free again: it is overwritten at once.
      std::vector<uint8_t>& buffer = buffers[i % kBuffers];
      const size_t size = 1 + random() % kBufferSize;
      for (size_t k = 0; k < size; ++k) buffer[k] = static_cast<uint8_t>(random());
      all.insert(all.end(), buffer.begin(), buffer.begin() + size);
      background.Update(buffer.data(), size);
    }
    EXPECT_EQ(background.Final(), Sha256::Of(all.data(), all.size()));
    // The object starts afresh after Final().
    const uint8_t byte = 'x';
    background.Update(&byte, 1);
    EXPECT_EQ(background.Final(), Sha256::Of(&byte, 1));
  }
}

}  // namespace
}  // namespace tlm
