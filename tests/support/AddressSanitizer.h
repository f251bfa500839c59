#pragma once

// TANDREL_ADDRESS_SANITIZER is defined in a build with AddressSanitizer, by GCC's macro or clang's
// feature test, for tests whose memory bounds must allow for it.
#if defined(__SANITIZE_ADDRESS__)
#define TANDREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANDREL_ADDRESS_SANITIZER 1
#endif
#endif
