#pragma once
// Little-endian numbers in byte buffers: every number the stored formats hold (patch header,
// outer block, record stream) is written and read through these, and through nothing else.

#include <cstddef>
#include <cstdint>

namespace tlm::le {

inline void StoreU16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}
inline void StoreU64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(v >> (8 * i));
}
inline uint16_t LoadU16(const uint8_t* at) {
  return uint16_t(at[0] | (at[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
inline uint64_t LoadU64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// The same on char buffers (std::string fields of the header).
inline void StoreU16(char* at, uint16_t v) {
  StoreU16(reinterpret_cast<uint8_t*>(at), v);
}
inline void StoreU32(char* at, uint32_t v) {
  StoreU32(reinterpret_cast<uint8_t*>(at), v);
}

}  // namespace tlm::le
