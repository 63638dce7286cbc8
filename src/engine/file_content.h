#pragma once
// FileContent: the content of one old or new file while the delta builder compares them.
//
// A large file is mapped (read only, private), never copied into the heap; a small one is read
// into a buffer of its own, which costs less than a mapping. Either way data() holds size()
// bytes until clear() or the destructor. A test may put bytes in directly with assign().

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_io.h"
#include "platform/status.h"

namespace tlm {

class FileContent {
 public:
  // Files above this size are mapped.
  static constexpr uint64_t kMapAbove = 1 << 20;

  FileContent() = default;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  // Takes the first `size` bytes of `file` (its whole length, checked by the caller).
  [[nodiscard]] Status Load(File& file, uint64_t size);
  template <class It>
  void assign(It first, It last) {
    clear();
    m_owned.assign(first, last);
    m_data = m_owned.data();
    m_size = m_owned.size();
  }
  void clear();

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const uint8_t* begin() const { return m_data; }
  const uint8_t* end() const { return m_data + m_size; }

 private:
  FileMapping m_mapping;
  std::vector<uint8_t> m_owned;
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace tlm
