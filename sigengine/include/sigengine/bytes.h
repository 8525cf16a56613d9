// The byte helpers of the crypto path, shared by the engine and the programs built on it: a wipe
// the compiler cannot drop, and little-endian loads and stores for digest words and stored
// records. Header-only and allocation-free, like the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sigengine {

// Zeroes memory that holds secrets or digest state before it goes out of use. The empty asm that
// takes the address and clobbers memory makes the stores observable, so they are not removed as
// dead (as a plain memset before the end of a lifetime may be); memset itself stays fast.
inline void Wipe(void* memory, std::size_t size) {
  std::memset(memory, 0, size);
  asm volatile("" : : "r"(memory) : "memory");
}

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void StoreLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Written byte by byte: the compiler turns these into single loads and stores on little-endian
// hosts, and they read the same on any host and at any alignment.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace sigengine
