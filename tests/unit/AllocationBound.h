// The largest single allocation made while a test runs, from the
// sanitizers' allocator hooks. The checks that use it are a requirement,
// not an extra: a build without AddressSanitizer stops here instead of
// leaving them out (the native preset has it).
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

#ifndef KESH_HAVE_ASAN
#error "the unit tests measure allocations with AddressSanitizer: configure with KESH_SANITIZE=ON (the native preset)"
#endif

// From the sanitizers' allocator interface; GCC installs no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));

namespace allocationbound {

inline std::atomic<size_t> LargestAllocation{0};

inline void NoteAllocation(const volatile void*, size_t size) {
  size_t seen = LargestAllocation.load();
  while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size)) {
  }
}
inline void NoteFree(const volatile void*) {}

// Whether the hooks are in place (the sanitizer's run-time can refuse them).
inline bool AllocationBoundAvailable() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree);
  return installed;
}

// Starts a new measurement; the largest allocation since is LargestAllocation.
inline void ResetLargestAllocation() { LargestAllocation = 0; }

}  // namespace allocationbound
