// The one definition of stb_vorbis's implementation; every other user includes
// its header with STB_VORBIS_HEADER_ONLY. It lives alone in its folder because
// the implementation defines file-scope names and macros of its own that must
// not reach the sources compiled together with it.

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif

#if defined(__clang__)
// While it reads a hostile set-up header the library converts floats far out
// of int's range to int (and then refuses the header, whatever the value),
// and so it does with the far out samples a hostile stream decodes to, which
// it then clamps to 16 bits: the sanitizer's check of that conversion is off
// for the library's code alone.
#pragma clang attribute push(__attribute__((no_sanitize("float-cast-overflow"))), apply_to = function)
#endif

#define STB_VORBIS_NO_STDIO
// Samples become 16-bit by a plain conversion, which the library clamps: its
// faster one adds the float's bit pattern to a constant as an int, which
// overflows for samples far out of range.
#define STB_VORBIS_NO_FAST_SCALED_FLOAT
#include <stb/stb_vorbis.h>

#if defined(__clang__)
#pragma clang attribute pop
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
