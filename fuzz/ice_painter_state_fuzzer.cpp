// The ice painter's state text, as a script gives it: any bytes, read as a
// zero-terminated text against a mesh of 1000 vertices. Every entry it sets
// must name a vertex of the mesh, hold a finite value and come from an
// "index|value" entry: no more entries are set than the text has bars. With
// the first byte '*' the rest is repeated past the painter's working buffer,
// whose end ends the entries. Seeds are state texts as scripts write them.

#include "fuzz/fuzz_support.h"
#include "game/ice_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using V = kelvaron::VertexColorManipulator;

std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + strlen(t)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	kelvaron::fuzz::write_seeds(*argc, *argv,
	                            {
	                                text("3|0.5:7|1.25"),
	                                text("0|1:999|-2.5:1000|1:4294967299|1:-1|3"),
	                                text("12345678901234567890123|1:5|1234567890.1234567890123:6|1e39:7|nan:8|inf"),
	                                text("::|:|9:10|:11||2:abc|4: 12 | 0.25 "),
	                                text("*42|0.75:"),
	                            });
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string state(reinterpret_cast<const char*>(data), size);
	if (size > 1 && data[0] == '*') {
		const std::string unit = state.substr(1);
		state.clear();
		while (state.size() <= V::STATE_TEXT_SIZE)
			state += unit;
	}
	// Only what lies before the text's end, and inside the working buffer, is read.
	const size_t read = std::min<size_t>(strnlen(state.c_str(), state.size()), V::STATE_TEXT_SIZE - 1);
	const size_t bars = static_cast<size_t>(std::count(state.begin(), state.begin() + long(read), '|'));
	struct Count {
		size_t entries = 0;
	} count;
	kelvaron::ice_painter_state::parse(
	    state.c_str(), 1000,
	    [](void* counted, unsigned index, float value) {
		    if (index >= 1000 || !std::isfinite(value))
			    abort();
		    ++static_cast<Count*>(counted)->entries;
	    },
	    &count);
	if (count.entries > bars)
		abort();
	return 0;
}
