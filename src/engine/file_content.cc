#include "engine/file_content.h"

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

}  // namespace tlm
