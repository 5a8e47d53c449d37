// The ice painter's state text, as a script gives it: any bytes, read as a
// zero-terminated text against a mesh of 1000 vertices. Every entry it sets
// must name a vertex of the mesh.

#include "game/ice_painter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	unsigned entries = 0;
	kelvaron::ice_painter_state::parse(
	    text.c_str(), 1000,
	    [](void* count, unsigned index, float) {
		    if (index >= 1000)
			    abort();
		    ++*static_cast<unsigned*>(count);
	    },
	    &entries);
	return 0;
}
