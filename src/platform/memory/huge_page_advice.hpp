#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tavik::platform {

// Below this a buffer is not worth the advice: it spans few huge pages, if
// any.
inline constexpr std::size_t kHugePageAdviceMinBytes = 4u * 1024u * 1024u;

// Asks the system to back the whole 2 MiB pages inside [data, data + size)
// with huge pages, before anything is written there. A buffer of many
// megabytes filled once (an answer, a picture's text or bytes) is otherwise
// faulted in 4 KiB at a time, and under a hypervisor each fault costs far
// more than the bytes it brings. Only advice: where huge pages are off, or
// the range holds no whole one, nothing changes, and a refusal is ignored.
inline void advise_huge_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kHugePageAdviceMinBytes) return;
  constexpr std::uintptr_t kHugePage = 2u * 1024u * 1024u;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tavik::platform
