#pragma once
// The 64-bit sort key every render command carries (the device executes in
// ascending key order) and the ways a layer sorts its draws by depth.
//
//   bits  0-2   pass index + 1 of IMMEDIATE shaders (passes of a draw in a row)
//   bits  3-18  16-bit depth: trunc(depth x 65536), complemented for
//               BACK_FRONT, low 16 bits; 0 for EXPLICIT
//   bit   19    instanced pass
//   bits 20-51  bits of the recording caller's own
//   bits 52-54  pass index + 1 of DEFERRED shaders (every draw's first pass
//               before any second pass)
//   bits 55-61  layer index + 1 in its configuration
//   bits 62-63  viewport field, always 0
//
// Pass and layer numbers are stored plus one, so a pass key of 0 means that
// the pass has no layer in a configuration and is not drawn.

#include <cstdint>

namespace kelvaron::render_sorting {

using SortKey = uint64_t;

enum DepthSort : unsigned { FRONT_BACK = 0, BACK_FRONT = 1, EXPLICIT = 2 };

// The lowest bit of each field.
enum BitIndices : unsigned {
	PASS_IMMEDIATE_START_BIT = 0,
	DEPTH_START_BIT = 3,
	INSTANCE_START_BIT = 19,
	USER_DEFINED_START_BIT = 20,
	PASS_DEFERRED_START_BIT = 52,
	LAYER_START_BIT = 55,
	VP_START_BIT = 62,
};

// How many layer configurations the per-configuration tables of shader passes
// hold, how many layers the layer field numbers and how many passes the pass
// fields number.
constexpr unsigned MAX_LAYER_CONFIGURATIONS = 8;
// Bits of the depth field: depths and explicit sort values lie below 1 << 16.
constexpr unsigned N_DEPTH_BITS = 16;
constexpr unsigned MAX_LAYERS = 127;
constexpr unsigned MAX_PASSES = 7;

}  // namespace kelvaron::render_sorting
