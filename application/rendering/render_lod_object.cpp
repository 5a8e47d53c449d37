/*
 * Chooses the meshes of a LOD object to draw from how tall its node's cube appears on screen.
 * Construction copies the steps with the render handles of their meshes; patch_render_handles then
 * swaps those handles for object-table slots and resolves the scene graph, which select relies on.
 * State packages applied by update can replace the node, the bounding volume or a fixed step.
 * select follows the fixed step if there is one, and otherwise tests the result of screen_height
 * against the range of each step.
 */
#include "application/rendering/render_lod_object.h"

#include "application/rendering/lod_object.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "foundation/error/error.h"

#include <algorithm>

namespace kelvaron {

// Numbered by RenderObjectManager::register_objects, which must run before the first construction,
// since the constructor passes this value to its base.
unsigned RenderLODObject::TYPE = RenderObject::NOT_INITIALIZED;

float lod_object::screen_height(const Matrix4x4I& view_proj, const Matrix4x4I& tm, float r)
{
	// Vectors are rows here, so the node's matrix comes first: node space to world, then to clip
	// space.
	const Matrix4x4I clip = multiply(tm, view_proj);
	// Only y and w of the clip coordinates matter; the eight corners are
	// measured four at a time, those at z = -r and then those at z = r.
	const Vector4I eps = vector4i_splat(0.0001f);
	Vector4I ys[2], ws[2];
	for (int half = 0; half < 2; ++half) {
		const float z = half ? r : -r;
		const Vector4I xs = vector4i(-r, r, -r, r);
		const Vector4I yv = vector4i(-r, -r, r, r);
		const Vector4I zs = vector4i_splat(z);
		// y and w of point (x, y, z, 1) x clip, for the four corners at once.
		ys[half] = add(add(multiply(xs, splat<1>(clip.x)), multiply(yv, splat<1>(clip.y))),
		               add(multiply(zs, splat<1>(clip.z)), splat<1>(clip.t)));
		ws[half] = add(add(multiply(xs, splat<3>(clip.x)), multiply(yv, splat<3>(clip.y))),
		               add(multiply(zs, splat<3>(clip.z)), splat<3>(clip.t)));
	}
	// The small bias keeps a corner with w exactly 0 from dividing by zero. A corner behind the
	// camera keeps its negative w and still takes part in the extremes.
	const Vector4I p0 = divide(ys[0], add(ws[0], eps));
	const Vector4I p1 = divide(ys[1], add(ws[1], eps));
	const float hi = max_component(max(p0, p1));
	const float lo = min_component(min(p0, p1));
	// Projected y runs from -1 to 1, a span of 2, hence the half: corners between -0.25 and 0.35
	// give 0.3.
	const float height = (hi - lo) * 0.5f;
	return height < 1.0f ? height : 1.0f;
}

RenderLODObject::RenderLODObject(LODObject& lod, Vector<MeshObject*>& meshes, Allocator& a)
    : RenderObject(TYPE),
      _node(lod.node().index(),
            lod.node().valid() ? lod.node().scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED),
      _radius(0.0f), _flags(lod.flags()), _static_select(NO_STATIC_SELECT), _steps(a), _in_culling_lists(false)
{
	set_bounding_volume(lod.bounding_volume());
	const LODObjectData& data = lod.data();
	_steps.resize(data.steps.size());
	for (unsigned i = 0; i < data.steps.size(); ++i) {
		const LODObjectData::Step& lod_step = data.steps[i];
		Step& step = _steps[i];
		step.visible_height_range[0] = lod_step.visible_height_range[0];
		step.visible_height_range[1] = lod_step.visible_height_range[1];
		for (unsigned m = 0; m < lod_step.meshes.size(); ++m) {
			const unsigned index = lod_step.meshes[m];
			// Records are checked against the unit's meshes at load; one that
			// slipped through still never reads past the list.
			KV_ASSERT_TEXT(index < meshes.size(), "lod_step.meshes[m] < meshes.size()",
			               "Step %u names mesh %u of a unit with %u meshes", i, index, meshes.size());
			// Only the mesh is dropped; the step stays, even if empty, so step numbers still match
			// the data and a static select means the same step.
			if (index >= meshes.size())
				continue;
			KV_ASSERT_TEXT(meshes[index]->render_handle != RenderStateObject::NOT_INITIALIZED,
			               "meshes[lod_step.meshes[m]]->render_handle != RenderStateObject::NOT_INITIALIZED", "");
			if (meshes[index]->render_handle == RenderStateObject::NOT_INITIALIZED)
				continue;
			step.objects.push_back(Object{RenderMeshObject::TYPE, meshes[index]->render_handle});
		}
	}
}

void RenderLODObject::set_bounding_volume(const BoundingVolume& bv)
{
	_bv_min = vector4i(bv.min.x, bv.min.y, bv.min.z, 1.0f);
	_bv_max = vector4i(bv.max.x, bv.max.y, bv.max.z, 1.0f);
	_radius = bv.radius;
}

// The graph pointer is tested first because the matrix count is read through it. With 12 matrices,
// index 11 passes and 12 fails.
bool RenderLODObject::node_resolved() const
{
	return _node.scene_graph() && _node.index() >= 0 &&
	       static_cast<unsigned>(_node.index()) < _node.scene_graph()->world_matrices().size();
}

// Meant to run once per object: each id is overwritten by its slot, and a second pass would look
// slots up as if they were handles.
void RenderLODObject::patch_render_handles(RenderObjectLookup* rol)
{
	if (_node.scene_graph_handle() != RenderStateObject::NOT_INITIALIZED)
		_node.set_scene_graph(static_cast<RenderSceneGraph*>(rol->lookup_object(_node.scene_graph_handle())));
	for (Step& step : _steps)
		for (Object& o : step.objects)
			o.id = rol->lookup_id(o.id);
}

void RenderLODObject::update(unsigned message, const RenderStatePackageHeader* package, RenderObjectLookup* rol)
{
	switch (message) {
	// The graph is looked up at once, so the new node needs no later patching. Without a graph
	// handle the node is unresolved, and select gives nothing unless a step is fixed.
	case LODObject::SET_NODE: {
		const auto* p = reinterpret_cast<const LODObject::SetNodePackage*>(package);
		RenderSceneGraph* sg = p->scene_graph_handle != RenderStateObject::NOT_INITIALIZED
		                           ? static_cast<RenderSceneGraph*>(rol->lookup_object(p->scene_graph_handle))
		                           : nullptr;
		_node = RenderSceneGraph::Handle(p->node, sg);
		break;
	}
	case LODObject::SET_BOUNDING_VOLUME:
		set_bounding_volume(reinterpret_cast<const LODObject::SetBoundingVolumePackage*>(package)->bv);
		break;
	// A package holding NO_STATIC_SELECT returns the object to selection by height.
	case LODObject::SET_STATIC_SELECT:
		_static_select = reinterpret_cast<const LODObject::SetStaticSelectPackage*>(package)->selected_step;
		break;
	default:
		break;
	}
}

void RenderLODObject::select(const Matrix4x4I* view_proj, Array<unsigned>& output, float lod_scale) const
{
	// Comes before the node test, so a fixed step is drawn even while the node is unresolved.
	if (_static_select != NO_STATIC_SELECT) {
		// The main thread checks the step; a package from elsewhere is not trusted with an index.
		if (_static_select < _steps.size())
			for (const Object& o : _steps[_static_select].objects)
				output.push_back(o.id);
		return;
	}
	if (!node_resolved())
		return;
	// The scale applies after the cap at 1, so a scale of 2 can give heights up to 2, which only a
	// step with an upper bound that high accepts.
	const float height = lod_object::screen_height(*view_proj, matrix4x4i(_node.world()), _radius) * lod_scale;
	for (const Step& step : _steps) {
		// Element 0 is the upper bound and included, element 1 the lower and excluded. With ranges
		// 1 to 0.5 and 0.5 to 0.2, a height of 0.5 picks only the second. Overlapping ranges all
		// add their meshes, and a gap adds none.
		if (step.visible_height_range[0] >= height && height > step.visible_height_range[1])
			for (const Object& o : step.objects)
				output.push_back(o.id);
	}
}

}  // namespace kelvaron
