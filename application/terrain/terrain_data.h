#pragma once
// The terrain record of a unit resource: extent, render flags, name, base
// material, the quadtree of height bounds that drives the patch level of
// detail, and up to 16 layers (the height map and material layers with their
// surface-property contexts and undergrowth).

#include "engine/geometry/bounding_volume.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class InputArchive;

namespace terrain {

// A node whose first child is -1 is a leaf. Children cover the node's quarters:
// 0 low x low y, 1 high x low y, 2 high x high y, 3 low x high y.
struct Node {
	float height_min;
	float height_max;
	int children[4];
};
static_assert(sizeof(Node) == 24);

}  // namespace terrain

struct TerrainData {
	enum { PATCH_SIZE = 32, MAX_LAYERS = 16 };

	struct Layer {
		enum Type : unsigned { HMAP = 0, MATERIAL = 1 };
		enum { MAX_MATERIALS = 4 };

		struct UndergrowthUnit {
			IdString64 resource;
			IdString32 mesh;
			float density = 0.0f;
		};
		struct UndergrowthMaterial {
			unsigned n_units = 0;
			UndergrowthUnit units[4];
		};
		struct Context {
			enum { MAX_MATERIALS = 4 };
			IdString32 name;
			IdString32 materials[MAX_MATERIALS];
		};
		struct SurfaceProperties {
			enum { MAX_CONTEXTS = 8 };
			unsigned num_contexts = 0;
			Context contexts[MAX_CONTEXTS];
		};

		IdString64 map;
		unsigned resolution = 0;
		Type type = HMAP;
		IdString32 materials[MAX_MATERIALS];
		UndergrowthMaterial undergrowth_materials[MAX_MATERIALS];
		SurfaceProperties surface_properties;
	};

	explicit TerrainData(Allocator& a);
	~TerrainData();

	// Reads one record. Broken data is reported and the record left without
	// nodes or layers (so it is never drawn and never read past its arrays):
	// more than 16 layers or 8 contexts in a layer, counts the bytes left
	// cannot hold, or a quadtree that a walk from the root would leave or
	// never finish (see terrain_data::check_nodes).
	void serialize(InputArchive& a);
	// Whether the last read was refused as above (the unit resource reader
	// refuses the whole resource then).
	bool broken() const { return _broken; }

	SceneGraphHandle node;
	BoundingVolume bounding_volume;
	unsigned flags;
	IdString32 name;
	IdString32 base_material;
	Vector<terrain::Node> nodes;
	Layer layers[MAX_LAYERS];
	unsigned n_layers;
	Array<char> height_data;

	TerrainData(const TerrainData&) = delete;
	TerrainData& operator=(const TerrainData&) = delete;

private:
	bool _broken;
};

namespace terrain_data {

// Levels below the root a quadtree may have: a patch that deep is already a
// billionth of the terrain across.
constexpr unsigned MAX_DEPTH = 32;

// Null when the quadtree is a tree every walk from the root ends in: each
// child index lies past its parent's and below the node count, no node has
// two parents, and none lies deeper than MAX_DEPTH; else what is wrong.
const char* check_nodes(const Vector<terrain::Node>& nodes);

}  // namespace terrain_data

}  // namespace kelvaron
