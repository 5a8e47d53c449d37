#pragma once
// What drawable objects say about themselves: renderable flags (which culling
// lists and passes they take part in) and the visibility contexts in which
// they are drawn.

#include <cstdint>

namespace kelvaron::renderable {

enum Flags : unsigned {
	VIEWPORT_VISIBLE = 1,
	SHADOW_CASTER = 2,
	CULLING_ALWAYS_VISIBLE = 4,
	CULLING_DISABLED = 8,
	OCCLUDER = 16,
	SURFACE_QUERIES = 32,
};

enum Context : uint8_t {
	DEFAULT_CONTEXT = 1,
	SHADOW_CASTER_CONTEXT = 2,
	OCCLUDER_CONTEXT = 4,
	ALL_CONTEXTS = 255,
};

}  // namespace kelvaron::renderable
