#pragma once
// Levels of detail of a unit: the record that groups some of the unit's meshes
// into steps by projected screen height, and the main-thread object that sends
// its changes to the render-side half (RenderLODObject) as state packages.

#include "engine/geometry/bounding_volume.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class InputArchive;

struct LODObjectData {
	struct Step {
		explicit Step(Allocator& a) : meshes(a) {}
		// Element 0 is the upper bound, element 1 the lower bound of the
		// projected height at which the step is drawn.
		float visible_height_range[2] = {0.0f, 0.0f};
		// Indices into the unit's list of mesh objects.
		Vector<unsigned> meshes;
	};

	explicit LODObjectData(Allocator& a);

	// Reads one record of a unit resource. Counts that the bytes left cannot
	// hold are reported and read as empty, so a cut record never allocates
	// what it does not carry; the record is then marked broken.
	void serialize(InputArchive& a);
	// Whether the last read found counts the bytes could not hold (the
	// unit resource reader refuses such a record).
	bool broken() const { return _broken; }

	Vector<Step> steps;
	SceneGraphHandle node;
	BoundingVolume bounding_volume;
	unsigned flags;
	IdString32 name;

private:
	bool _broken;
};

namespace lod_object {

// Whether every step names only meshes of a unit with `num_meshes` mesh
// objects; the unit resource reader asks this at load, so a record that
// names a mesh the unit lacks is reported there and refused.
bool check_meshes(const LODObjectData& data, unsigned num_meshes);

}  // namespace lod_object

// A LOD object's own bounds as scripts hold them: the marker lets a script
// value be checked before it is read as bounds.
struct LODBoundingVolume {
	unsigned marker;
	BoundingVolume bv;
};

class LODObject : public RenderStateObject {
public:
	enum PackageType : unsigned { SET_VISIBILITY = 0, SET_STATIC_SELECT = 1, SET_BOUNDING_VOLUME = 2, SET_NODE = 3 };

	struct SetVisibilityPackage {
		RenderStatePackageHeader header;
		unsigned flags;
		bool visibility;
	};
	struct SetStaticSelectPackage {
		RenderStatePackageHeader header;
		unsigned selected_step;
	};
	struct SetBoundingVolumePackage {
		RenderStatePackageHeader header;
		BoundingVolume bv;
	};
	struct SetNodePackage {
		RenderStatePackageHeader header;
		unsigned scene_graph_handle;
		int node;
	};
	static_assert(sizeof(SetVisibilityPackage) == 16 && sizeof(SetStaticSelectPackage) == 12);
	static_assert(sizeof(SetBoundingVolumePackage) == 36 && sizeof(SetNodePackage) == 16);

	// The record must outlive the object.
	explicit LODObject(const LODObjectData& data);
	~LODObject();

	void set_scene_graph(SceneGraph& sg) { _node.set_scene_graph(sg); }
	SceneGraphHandle& node() { return _node; }
	const SceneGraphHandle& node() const { return _node; }
	const BoundingVolume& bounding_volume() const { return _bounding_volume.bv; }
	// The same bounds as scripts receive them.
	const LODBoundingVolume& script_bounding_volume() const { return _bounding_volume; }
	unsigned flags() const { return _data.flags; }
	IdString32 name() const { return _data.name; }
	const LODObjectData& data() const { return _data; }

	// The setters queue packages for the render side only: the object must be
	// registered with its world render interface first, and bounding_volume()
	// and node() keep answering with the values from construction.
	void set_bounding_volume(const BoundingVolume& bv);
	void set_node(SceneGraphHandle& node);
	void set_visibility(bool state);
	// A step below the number of steps, or RenderLODObject::NO_STATIC_SELECT to
	// select by height again.
	void set_static_select(unsigned selected_step);

	LODObject(const LODObject&) = delete;
	LODObject& operator=(const LODObject&) = delete;

private:
	const LODObjectData& _data;
	LODBoundingVolume _bounding_volume;
	SceneGraphHandle _node;
};

}  // namespace kelvaron
