#pragma once
// IE_ASAN is defined when the build runs under AddressSanitizer (GCC or clang), whose shadow
// memory needs terabytes of address space: no address-space limit can be set under it.
#if defined(__SANITIZE_ADDRESS__)
#define IE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_ASAN 1
#endif
#endif
