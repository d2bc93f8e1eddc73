// SPDX-License-Identifier: MIT
// Copying the short runs that console and file transfers are mostly made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace detail {

// Copies n bytes between buffers that do not overlap. A run of at most 16 bytes whose length is
// known only at run time is copied in a few loads and stores: a library call would cost more than
// the copy itself.
inline void copyRun(void* to, const void* from, std::size_t n) {
#if defined(__GNUC__)
  if (__builtin_constant_p(n)) {
    std::memcpy(to, from, n);
    return;
  }
#endif
  auto* t = static_cast<unsigned char*>(to);
  const auto* f = static_cast<const unsigned char*>(from);
  if (n > 16) {
    std::memcpy(t, f, n);
  } else if (n >= 8) {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, f, 8);
    std::memcpy(&tail, f + n - 8, 8);
    std::memcpy(t, &head, 8);
    std::memcpy(t + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, f, 4);
    std::memcpy(&tail, f + n - 4, 4);
    std::memcpy(t, &head, 4);
    std::memcpy(t + n - 4, &tail, 4);
  } else if (n > 0) {
    t[0] = f[0];
    t[n / 2] = f[n / 2];
    t[n - 1] = f[n - 1];
  }
}

}  // namespace detail
