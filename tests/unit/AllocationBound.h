// The largest single allocation made while a test runs, from the
// sanitizers' allocator hooks; without AddressSanitizer nothing is
// measured and AllocationBoundAvailable() says so.
#pragma once

#include <stddef.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define KESH_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_HAVE_ASAN 1
#endif
#endif

#ifdef KESH_HAVE_ASAN
// From the sanitizers' allocator interface; GCC installs no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
#endif

namespace allocationbound {

#ifdef KESH_HAVE_ASAN
constexpr bool AllocationBoundExpected = true;
#else
constexpr bool AllocationBoundExpected = false;
#endif

inline std::atomic<size_t> LargestAllocation{0};

inline void NoteAllocation(const volatile void*, size_t size) {
  size_t seen = LargestAllocation.load();
  while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size)) {
  }
}
inline void NoteFree(const volatile void*) {}

inline bool AllocationBoundAvailable() {
#ifdef KESH_HAVE_ASAN
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
  return installed;
#else
  return false;
#endif
}

// Starts a new measurement; the largest allocation since is LargestAllocation.
inline void ResetLargestAllocation() { LargestAllocation = 0; }

}  // namespace allocationbound
