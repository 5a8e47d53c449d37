#pragma once
// stb_vorbis's declarations, without its implementation (compiled once, in
// stb_vorbis/) and without its file functions.

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#include <stb/stb_vorbis.h>
#undef STB_VORBIS_NO_STDIO
#undef STB_VORBIS_HEADER_ONLY
