// The one little-endian codec of the table layer: every number of the .dbf,
// .dbt, .mdx and .ntx formats is stored least significant byte first.
// Callers check the length first: these read and write exactly two or four
// bytes at p. Both byte pointer types of the layer are taken as they are.
#pragma once

#include <cstdint>

namespace dbf::le {

inline uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline uint16_t u16(const char* p) { return u16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t u32(const char* p) { return u32(reinterpret_cast<const uint8_t*>(p)); }
inline void put16(char* p, uint32_t v) { put16(reinterpret_cast<uint8_t*>(p), v); }
inline void put32(char* p, uint32_t v) { put32(reinterpret_cast<uint8_t*>(p), v); }

}  // namespace dbf::le
