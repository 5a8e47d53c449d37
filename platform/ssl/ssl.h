#pragma once
// Stand-in for the console's SSL library: a context the HTTP library makes
// its secure connections through. Here the connections are libcurl's over
// OpenSSL, which always verify the peer's certificate and name against the
// system's trusted authorities; the context is their memory budget. Calls may
// come from any thread.

#include <cstddef>

namespace platform::ssl {

constexpr int ERROR_INVALID_VALUE = static_cast<int>(0x8095F007u);
constexpr int ERROR_TOO_MANY_CONTEXTS = static_cast<int>(0x8095F008u);
constexpr int ERROR_NOT_FOUND = static_cast<int>(0x8095F006u);

// A context id (1 and up) or an error.
int init(size_t pool_size);
int term(int id);
bool valid(int id);

// Test hooks.
unsigned open_contexts();
// The next init returns `code`.
void inject_init_failure(int code);
void reset();

}  // namespace platform::ssl
