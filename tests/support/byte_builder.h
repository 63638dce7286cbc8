#pragma once
// ByteBuilder: writes little-endian fields one by one, so a test can lay out a stored document
// straight from the format tables instead of using the product's own writer.

#include <cstdint>
#include <string>
#include <vector>

namespace tlm::test {

class ByteBuilder {
 public:
  ByteBuilder& U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  ByteBuilder& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  ByteBuilder& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  ByteBuilder& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
  ByteBuilder& Bytes(const std::string& s) {
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& Bytes(const std::vector<uint8_t>& b) {
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    return *this;
  }
  // `s` then zero bytes up to `width` (s must be shorter).
  ByteBuilder& Field(const std::string& s, size_t width) {
    Bytes(s);
    m_bytes.resize(m_bytes.size() + (width - s.size()), 0);
    return *this;
  }
  ByteBuilder& Zeros(size_t n) {
    m_bytes.resize(m_bytes.size() + n, 0);
    return *this;
  }

  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  size_t size() const { return m_bytes.size(); }
  std::string str() const { return std::string(m_bytes.begin(), m_bytes.end()); }

 private:
  std::vector<uint8_t> m_bytes;
};

}  // namespace tlm::test
