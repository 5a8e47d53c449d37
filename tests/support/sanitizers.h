#pragma once
// Which sanitizer the tests are built with, for the few tests whose subject
// the sanitizer's own runtime changes.

namespace kelvaron::test {

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif
#else
constexpr bool thread_sanitizer = false;
#endif

}  // namespace kelvaron::test
