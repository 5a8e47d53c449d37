#pragma once
// The common part of every modifier of a resource generator tree: its kind,
// which decides how the generator runs and unloads it, and an optional GPU
// marker scope around its work.

#include "foundation/collection/id_string.h"
#include "foundation/error/log.h"

#include <cstdint>

namespace kelvaron::resource_generator {

enum ModifierType : uint32_t {
	BRANCH_MODIFIER = 0,
	FULLSCREEN_PASS = 1,
	DEFERRED_SHADING = 2,
	CASCADED_SHADOW_MAPPING = 3,
	ATLASED_SHADOW_MAPPING = 4,
	MESH_RENDERER = 5,
	TILED_DEFERRED_SHADING = 6,  // reserved: nothing makes it
	LOOP_MODIFIER = 7,
	GENERATE_MIPS = 8,
	PLUGIN = 9,
	COMPUTE_KERNEL = 10,
	CS_TILED_DEFERRED_SHADING = 11,
	STREAM_CAPTURE = 12,  // reserved: nothing makes it
};

// The modifier index of a run sits in these bits of the sort key, under the
// layer's bits.
enum BatchSorting : uint32_t { N_MODIFIER_BITS = 6, MODIFIER_START_BIT = 46 };
constexpr uint32_t MAX_MODIFIER_INDEX = (1u << N_MODIFIER_BITS) - 1;

// A modifier run without the world, camera or shading environment it needs
// does nothing; the first such run says what was missing (the one %s of
// `format`), the later ones are quiet.
inline void report_missing_view(bool& reported, const char* format, const char* missing)
{
	if (reported)
		return;
	logging::warning("ResourceGenerator", format, missing);
	reported = true;
}

class ModifierBase {
public:
	explicit ModifierBase(uint32_t type) : type(type), profiling_scope(nullptr) {}
	virtual ~ModifierBase() {}

	// Modifiers that keep a pointer to a resource swap the old one for the new
	// one when type and name are theirs.
	virtual void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) {}

	const uint32_t type;
	// Points into the render configuration's data; null for none.
	const char* profiling_scope;

	ModifierBase(const ModifierBase&) = delete;
	ModifierBase& operator=(const ModifierBase&) = delete;
};

}  // namespace kelvaron::resource_generator
