/*
 * Reads the level-of-detail record of a unit and passes changes from the main-thread object to the
 * render side. serialize() fills the record and marks it broken when its counts do not fit,
 * check_meshes() tests its mesh indices, and a LODObject made from the record turns setter calls
 * into state packages. The setters change nothing on the object itself.
 */
#include "application/rendering/lod_object.h"

#include "application/rendering/render_lod_object.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

namespace lod_object_internal {

// The smallest step in the file: two bounds and a mesh count.
constexpr unsigned STEP_BYTES = 12;

// Fills only the header, which names the render object; the caller must write the remaining
// fields.
template <class Package>
Package* alloc_package(RenderPackageStream& rps, LODObject::PackageType type, unsigned handle)
{
	Package* p;
	rps.alloc_message(type, &p, 0, 4);
	p->header.object_type = RenderLODObject::TYPE;
	p->header.handle = handle;
	return p;
}

}  // namespace lod_object_internal

using namespace lod_object_internal;

LODObjectData::LODObjectData(Allocator& a)
    : steps(a), node(), bounding_volume{{0, 0, 0}, {0, 0, 0}, 0.0f}, flags(0), name(), _broken(false)
{
}

void LODObjectData::serialize(InputArchive& a)
{
	unsigned id = 0;
	int node_index = 0;
	a & id & node_index;
	name = IdString32(id);
	node.set_index(node_index);
	unsigned n_steps = 0;
	a & n_steps;
	// With 50 bytes left, 10 steps of at least 12 bytes cannot fit, so none are made and the
	// record counts as broken.
	_broken = !a.check_count(n_steps, STEP_BYTES);
	steps.resize(_broken ? 0 : n_steps);
	for (Step& s : steps) {
		unsigned n_meshes = 0;
		a & s.visible_height_range[0] & s.visible_height_range[1] & n_meshes;
		const bool fits = a.check_count(n_meshes, 4);
		// Once set, the mark stays for the rest of the read, even if later steps fit.
		_broken = _broken || !fits;
		s.meshes.resize(fits ? n_meshes : 0);
		for (unsigned& m : s.meshes)
			a & m;
	}
	bounding_volume.serialize(a);
	a & flags;
}

// Indices run from 0, so for 4 meshes index 3 passes and 4 fails. A record without steps passes.
bool lod_object::check_meshes(const LODObjectData& data, unsigned num_meshes)
{
	for (unsigned i = 0; i < data.steps.size(); ++i) {
		for (unsigned m : data.steps[i].meshes) {
			if (m >= num_meshes) {
				KV_ASSERT_TEXT(m < num_meshes, "lod_step.meshes[m] < meshes.size()",
				               "Step %u of LOD object %08x names mesh %u of a unit with %u meshes", i,
				               data.name.id(), m, num_meshes);
				return false;
			}
		}
	}
	return true;
}

LODObject::LODObject(const LODObjectData& data)
    : _data(data), _bounding_volume{script_type_markers::BOUNDING_VOLUME_MARKER, data.bounding_volume}, _node(data.node)
{
	_marker = script_type_markers::LOD_OBJECT_MARKER;
}

LODObject::~LODObject()
{
	// The object and its bounds carry separate markers, so both are cleared.
	script_type_markers::clear(_marker);
	script_type_markers::clear(_bounding_volume.marker);
}

void LODObject::set_bounding_volume(const BoundingVolume& bv)
{
	auto* p = alloc_package<SetBoundingVolumePackage>(sri->srs->render_package_stream(0), SET_BOUNDING_VOLUME,
	                                                  render_handle);
	p->bv = bv;
}

void LODObject::set_node(SceneGraphHandle& node)
{
	auto* p = alloc_package<SetNodePackage>(sri->srs->render_package_stream(0), SET_NODE, render_handle);
	// An invalid node is not asked for its scene graph; NOT_INITIALIZED is sent in place of the
	// handle.
	p->scene_graph_handle = node.valid() ? node.scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED;
	p->node = node.index();
}

void LODObject::set_visibility(bool state)
{
	auto* p = alloc_package<SetVisibilityPackage>(sri->srs->create_package_stream(), SET_VISIBILITY, render_handle);
	p->flags = _data.flags;
	p->visibility = state;
}

void LODObject::set_static_select(unsigned selected_step)
{
	KV_ASSERT_TEXT(selected_step < _data.steps.size() || selected_step == RenderLODObject::NO_STATIC_SELECT,
	               "selected_step < _data.steps.size() || selected_step == RenderLODObject::NO_STATIC_SELECT", "");
	// With 3 steps, 0 to 2 are queued; 3 is dropped here even if the assertion lets execution go
	// on.
	if (selected_step >= _data.steps.size() && selected_step != RenderLODObject::NO_STATIC_SELECT)
		return;
	auto* p = alloc_package<SetStaticSelectPackage>(sri->srs->render_package_stream(0), SET_STATIC_SELECT,
	                                                render_handle);
	p->selected_step = selected_step;
}

}  // namespace kelvaron
