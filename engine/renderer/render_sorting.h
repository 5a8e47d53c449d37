#pragma once
// The 64-bit sort key every render command carries (the device executes in
// ascending key order) and the ways a layer sorts its draws by depth. The
// layout of the key's fields comes with the layers.

#include <cstdint>

namespace kelvaron::render_sorting {

using SortKey = uint64_t;

enum DepthSort : unsigned { FRONT_BACK = 0, BACK_FRONT = 1, EXPLICIT = 2 };

// A draw's depth occupies 16 bits from this bit of its key.
constexpr unsigned DEPTH_START_BIT = 3;

// How many layer configurations the per-configuration tables of shader passes hold.
constexpr unsigned MAX_LAYER_CONFIGURATIONS = 8;

}  // namespace kelvaron::render_sorting
