#pragma once
// The flags an object with a render side reports: in which views it is drawn
// and which culling lists of its render world it joins.

#include <cstdint>

namespace kelvaron::renderable {

enum : uint32_t {
	// Drawn in viewports when its box passes culling.
	VIEWPORT_VISIBLE = 1,
	SHADOW_CASTER = 2,
	// Drawn in every view, whatever culling says.
	CULLING_ALWAYS_VISIBLE = 4,
	// In no culling list at all.
	CULLING_DISABLED = 8,
	OCCLUDER = 16,
	SURFACE_QUERIES = 32,
};

}  // namespace kelvaron::renderable
