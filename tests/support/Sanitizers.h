#pragma once
// What the sanitizers the build runs under (GCC or clang) change for the tests. IE_ASAN and
// IE_TSAN are defined under AddressSanitizer and ThreadSanitizer; IE_NO_ADDRESS_LIMIT under
// either: their shadow memory reserves terabytes of address space, so no address-space limit
// can be set, and resident memory counts their own bookkeeping.
#if defined(__SANITIZE_ADDRESS__)
#define IE_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define IE_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(IE_ASAN)
#define IE_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(IE_TSAN)
#define IE_TSAN 1
#endif
#endif
#if defined(IE_ASAN) || defined(IE_TSAN)
#define IE_NO_ADDRESS_LIMIT 1
#endif
