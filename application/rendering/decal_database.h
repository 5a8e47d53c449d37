#pragma once
// The "surface_properties" resource: the kinds of decal a world can project,
// each naming its material and the size and timing of the drawer that draws it.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct DecalDatabase {
	static constexpr unsigned VERSION = 1;

	struct Decal {
		// The record: name, material name, pool size, sustain, release.
		void serialize(InputArchive& a);

		IdString32 name;           // decals are projected by it; drawers are keyed by it
		IdString32 material_name;  // inside the `materials` resource
		unsigned pool_size = 0;    // bytes of the drawer's ring of decal vertices
		float sustain = 0.0f;      // seconds, handed to the material with `release`
		float release = 0.0f;      // a decal older than sustain + release is not drawn
	};

	explicit DecalDatabase(Allocator& a) : decals(a) {}

	// Reads the version check, the kinds in file order and the material resource
	// name. A count that more records than the data holds would follow is
	// reported and reads no kinds.
	void serialize(InputArchive& a);

	Vector<Decal> decals;
	IdString64 materials;  // the "material" resource holding every kind's material
};

namespace decals_resource {
void* load(void* user_data, const IdString64& name, InputArchive& ar, Allocator& a, RenderResourceContext* rrc);
void destroy(void* user_data, void* data, Allocator& a, RenderResourceContext* rrc);
}  // namespace decals_resource

}  // namespace kelvaron
