#include "engine/file_content.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "engine/file_patch.h"

namespace tlm {

Status FileContent::Load(File& file, uint64_t size) {
  clear();
  if (size > kMapAbove) {
    auto mapping = FileMapping::Map(file, size);
    if (!mapping) return mapping.status();
    m_mapping = std::move(*mapping);
    m_data = m_mapping.data();
    m_size = m_mapping.size();
    return Status::Ok();
  }
  m_owned.resize(static_cast<size_t>(size));
  if (Status st = file.ReadExact(m_owned.data(), m_owned.size()); !st) {
    clear();
    return st;
  }
  m_data = m_owned.data();
  m_size = m_owned.size();
  return Status::Ok();
}

void FileContent::clear() {
  m_mapping.Reset();
  m_owned.clear();
  m_owned.shrink_to_fit();
  m_data = nullptr;
  m_size = 0;
}

void* AllocateZeroed(size_t bytes) {
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes >= 4 * kHugePage) {
    const uintptr_t from =
        (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(kHugePage - 1);
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  return p;
}

void ContentDigests::Start(const FileContent* old, const FileContent& now, bool withHashes,
                           unsigned workers) {
  Stop();
  m_old = old;
  m_new = &now;
  m_withHashes = withHashes;
  m_stop.store(false, std::memory_order_relaxed);
  m_newFailed = m_oldFailed = false;
  m_digests = Digests{};
  const uint64_t oldSize = old == nullptr ? 0 : old->size();
  if (workers <= 1 || oldSize + now.size() < kThreadFrom) {
    Work(Part::kBoth);
    return;
  }
  // Each content on its own thread when both are large and there are cores for both besides the
  // caller's; else one thread takes both, the new content first (the caller starts on the old).
  const bool apart = workers >= 3 && oldSize >= kThreadFrom / 2 && now.size() >= kThreadFrom / 2;
  m_newPart = apart ? Part::kNew : Part::kBoth;
  StartPart(m_newPart, m_newThread, m_newFailed);
  if (apart) StartPart(Part::kOld, m_oldThread, m_oldFailed);
}

void ContentDigests::StartPart(Part part, std::thread& thread, bool& failed) {
  try {
    thread = std::thread([this, part, &failed] {
      try {
        Work(part);
      } catch (const std::bad_alloc&) {
        failed = true;  // Wait() does the work again on the caller's thread
      }
    });
  } catch (const std::system_error&) {
    Work(part);  // no thread to be had: the work is done here instead
  }
}

void ContentDigests::Join() {
  if (m_newThread.joinable()) m_newThread.join();
  if (m_oldThread.joinable()) m_oldThread.join();
}

const ContentDigests::Digests& ContentDigests::Wait() {
  Join();
  if (m_newFailed) Work(m_newPart);
  if (m_oldFailed) Work(Part::kOld);
  m_newFailed = m_oldFailed = false;
  return m_digests;
}

void ContentDigests::Stop() {
  m_stop.store(true, std::memory_order_relaxed);
  Join();
}

// Each content is taken in stretches that stay in the processor's cache between the digest and
// the sum.
void ContentDigests::Work(Part part) {
  static constexpr size_t kStretch = size_t(1) << 18;
  auto digest = [this](const FileContent& content, uint32_t& sum, Sha256Digest* hash) {
    ChunkedSha256 sha;
    uint32_t total = 0;
    for (size_t at = 0; at < content.size(); at += kStretch) {
      if (m_stop.load(std::memory_order_relaxed)) return;
      const size_t length = std::min(kStretch, content.size() - at);
      if (hash != nullptr) sha.Update(content.data() + at, length);
      total += CFilePatch::ByteSum(content.data() + at, length);
    }
    sum = total;
    if (hash != nullptr) *hash = sha.Final();
  };
  if (part != Part::kOld)
    digest(*m_new, m_digests.newSum, m_withHashes ? &m_digests.newHash : nullptr);
  if (part != Part::kNew && m_old != nullptr)
    digest(*m_old, m_digests.oldSum, m_withHashes ? &m_digests.oldHash : nullptr);
}

}  // namespace tlm
