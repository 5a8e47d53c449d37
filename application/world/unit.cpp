/*
 * Builds, links and tears down units. Construction from a resource locks it, takes a reference,
 * sets up flow data and then lets create_objects make the hierarchy, render objects, physics and
 * animation; construction from a bare hierarchy makes only the render object and an optional flow
 * instance. A null _resource marks the second form, and the destructor picks its teardown by it.
 * Parent and children form an intrusive list threaded through the units themselves, changed only
 * by set_parent. Calls into flow go through a context that fill builds from the unit's current
 * members.
 */
#include "application/world/unit.h"

#include "application/script/script_interface.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/flow/flow_switchboard.h"
#include "application/world/world_render_interface.h"
#include "engine/animation/simple_animation_player.h"
#include "application/rendering/lod_object.h"
#include "application/terrain/terrain_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_object.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/quaternion.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron {

namespace unit_internal {

// Resources are locked under the upper half of their name.
IdString32 lock_name(const UnitResource* r) { return IdString32(r->name().id()); }

// A copied hierarchy is this unit's own render object, not the template's.
void copy_scene_graph(SceneGraph& to, const SceneGraph& from)
{
	// The assignment also brings over the source's render fields. Both are reset so that the later
	// create call starts from an unregistered hierarchy, and destroying this unit's render object
	// leaves the source's alone.
	to = from;
	to.render_handle = RenderStateObject::NOT_INITIALIZED;
	to.sri = nullptr;
}

// A linear scan that reads the name through each pointer, so the list may hold no null entry up to
// the match.
template <class T>
unsigned find_named(const Vector<T*>& objects, IdString32 name)
{
	for (unsigned i = 0; i < objects.size(); ++i)
		if (objects[i]->name() == name)
			return i;
	// NONE is 0xFFFFFFFF and not a valid index, so callers compare with it before they index.
	return Unit::NONE;
}

}  // namespace unit_internal

using namespace unit_internal;

Unit::Unit(ResourceManager& rm, const UnitResource* resource, const MaterialManager* material_manager, World* world,
           const Matrix4x4& pose, unsigned num_node_overrides, const UnitNodeTransformOverride* node_overrides)
    : _marker(UNIT_MARKER), _allocator(world->unit_allocator()), _world(world), _level(nullptr),
      _resource_manager(&rm), _resource(resource), _material_manager(material_manager),
      _flow(resource->has_flow() ? resource->flow() : nullptr), _scene_graph(0), _meshes(_allocator),
      _lod_objects(_allocator), _cameras(_allocator), _lights(_allocator), _actors(_allocator), _vehicle(nullptr),
      _joints(_allocator), _terrains(_allocator), _mover(nullptr), _animation_blender(nullptr), _animation_state_machine(nullptr), _dynamic_data(_allocator),
      _moving_until(0), _timescale(0.0f), _parent(nullptr), _first_child(nullptr), _next_sibling(nullptr),
      _flow_dynamic_data(_allocator), _flow_static_data(*world, nullptr)
{
	rm.lock(resource, lock_name(resource));
	_reference = unit_reference::new_reference(this);
	_dynamic_data = resource->dynamic_data();
	setup_flow();
	create_objects(pose, num_node_overrides, node_overrides);
	set_timescale(0.0f);
}

Unit::Unit(World& world, const SceneGraph& mold, const Matrix4x4& pose, const FlowResource* flow)
    : _marker(UNIT_MARKER), _allocator(world.unit_allocator()), _world(&world), _level(nullptr),
      _resource_manager(nullptr), _resource(nullptr), _material_manager(nullptr), _flow(flow), _scene_graph(0),
      _meshes(_allocator), _lod_objects(_allocator), _cameras(_allocator), _lights(_allocator), _actors(_allocator),
      _vehicle(nullptr), _joints(_allocator), _terrains(_allocator), _mover(nullptr), _animation_blender(nullptr), _animation_state_machine(nullptr),
      _dynamic_data(_allocator), _moving_until(0), _timescale(0.0f), _parent(nullptr), _first_child(nullptr),
      _next_sibling(nullptr), _reference(unit_reference::new_reference(this)), _flow_dynamic_data(_allocator),
      _flow_static_data(world, nullptr)
{
	// There is no resource to lock or take objects from, so the hierarchy is the unit's only
	// render-side object. Its flow data is built fresh from the graph by build_instance, where the
	// resource form copies prepared bytes.
	copy_scene_graph(_scene_graph, mold);
	_scene_graph.place(pose);
	_world->render_interface().create(_scene_graph);
	_scene_graph.transform_with_external(nullptr);
	if (_flow) {
		flow::build_instance(_flow, _flow_dynamic_data, &_flow_static_data, world.resource_manager());
		flow::TriggerContext tc;
		fill(tc);
		_world->flow_switchboard()->register_nodes(*_flow, tc);
	}
}

Unit::~Unit()
{
	if (_resource)
		_resource_manager->unlock(_resource, lock_name(_resource));
	set_parent(nullptr);
	unlink_children();
	// After detach the reference is already null, and this check keeps it from being removed
	// twice.
	if (_reference != unit_reference::null_reference())
		unit_reference::remove_reference(_reference);
	script_interface::clear_dynamic_data(_dynamic_data);
	if (_resource) {
		destroy_objects();
	} else {
		// The switchboard is told before the members go, since the context points at this unit's
		// flow data.
		if (_flow) {
			flow::TriggerContext tc;
			fill(tc);
			_world->flow_switchboard()->unregister_nodes(tc);
		}
		_world->render_interface().destroy(_scene_graph);
	}
	_marker = 0;
}

// The flow instance data starts as the resource's and its nodes listen to the
// world's switchboard.
void Unit::setup_flow()
{
	if (!_resource->has_flow())
		return;
	// Sized before fill runs, because the context carries a pointer to the start of this buffer.
	_flow_dynamic_data.resize(_resource->flow_dynamic_data_size());
	if (_flow_dynamic_data.size())
		memcpy(_flow_dynamic_data.begin(), _resource->flow_dynamic_data(), _flow_dynamic_data.size());
	// Runs on the copied bytes: before the memcpy, anything stored in the buffer would be
	// overwritten.
	if (_resource->flow()->num_flow_subroutines)
		flow::set_flow_subroutine_parent_data(_resource->flow(), _flow_dynamic_data.begin(), &_flow_static_data);
	flow::TriggerContext tc;
	fill(tc);
	_world->flow_switchboard()->register_nodes(*_resource->flow(), tc);
}

void Unit::apply_node_overrides(unsigned n, const UnitNodeTransformOverride* overrides)
{
	// World poses are recomputed once after the loop, and not at all when no override matched.
	// With three overrides of which one names an unknown node, two are set, one is logged and a
	// single pass follows.
	bool applied = false;
	for (unsigned i = 0; i < n; ++i) {
		const UnitNodeTransformOverride& o = overrides[i];
		const int node = _scene_graph.find(o.node);
		if (node < 0) {
			// The id is still 0 here: levels set ids after spawning.
			logging::warning("Level", "Could not apply orientation override for node \"%s\" in unit %s.",
			             o.node.to_string(), _id.to_string());
			continue;
		}
		LocalTransform t;
		// An override replaces the whole local pose: rotation, position and scale all come from
		// it, and nothing of the template's pose for that node is kept.
		t.rot = matrix3x3(quaternion(o.rot[0], o.rot[1], o.rot[2], o.rot[3]));
		t.pos = vector3(o.pos[0], o.pos[1], o.pos[2]);
		t.scale = vector3(o.scale[0], o.scale[1], o.scale[2]);
		t.dummy = 0.0f;
		_scene_graph.set_local(node, t);
		applied = true;
	}
	if (applied)
		_scene_graph.transform_with_external(nullptr);
}

void Unit::create_objects(const Matrix4x4& pose, unsigned num_node_overrides,
                          const UnitNodeTransformOverride* node_overrides)
{
	KV_ASSERT(num_node_overrides == 0 || node_overrides != nullptr, "");
	// Where the assertion does not stop the program, a count without an array is treated as no
	// overrides.
	if (num_node_overrides != 0 && node_overrides == nullptr)
		num_node_overrides = 0;
	copy_scene_graph(_scene_graph, _resource->scene_graph());
	apply_node_overrides(num_node_overrides, node_overrides);
	_scene_graph.place(pose);
	if (any_moving_physics_objects_in_resource())
		_scene_graph.set_remembers_last_world_transform(true);

	WorldRenderInterface& wri = _world->render_interface();
	// The tag stays set for everything created below and is emptied at the end, so an early return
	// added in between would leave it on for later objects.
	wri.set_resource_tag(_resource->name());
	wri.create(_scene_graph);
	create_meshes();
	create_terrains();
	_cameras.resize(_resource->cameras().size());
	for (unsigned i = 0; i < _cameras.size(); ++i) {
		Camera* c = _allocator.make_new<Camera>(_allocator, *_resource->cameras()[i]);
		c->set_scene_graph(_scene_graph);
		_cameras[i] = c;
		wri.create(*c);
	}
	// Emptied outside the condition, so both counts are zero in a world that does not render.
	_lights.resize(0);
	_lod_objects.resize(0);
	// Lights and LOD objects exist only in a world that renders.
	if (wri.rendering()) {
		create_lights();
		create_lod_objects();
	}
	create_physics_objects();
	_scene_graph.transform_with_external(nullptr);
	// Needs the finished hierarchy, which the blender is built on. It does nothing when a blender
	// already exists.
	create_animation();
	wri.set_resource_tag(IdString64());
}

void Unit::destroy_objects()
{
	WorldRenderInterface& wri = _world->render_interface();
	if (_resource->has_flow()) {
		flow::TriggerContext tc;
		fill(tc);
		_world->flow_switchboard()->unregister_nodes(tc);
	}
	wri.destroy(_scene_graph);
	destroy_meshes();
	destroy_terrains();
	for (Camera*& c : _cameras) {
		// Script data attached to the camera is cleared while the camera still exists.
		script_interface::clear_dynamic_data(c->dynamic_data());
		wri.destroy(*c);
		_allocator.make_delete(c);
		c = nullptr;
	}
	destroy_lights();
	destroy_lod_objects();
	disable_physics();
	if (_resource->has_simple_animation() && _world->simple_animation_player())
		_world->simple_animation_player()->stop_all(&_scene_graph);
	// After detach both animation pointers are null, so this releases nothing a second time.
	release_animation();
}

void Unit::detach(bool disable)
{
	Profile profile("Unit::detach");
	// Hiding needs the meshes, lights and other objects, which detach leaves in place;
	// destroy_objects frees them later. With disable false the physics objects also stay until
	// then.
	set_unit_visibility(false);
	if (_resource && _resource->has_simple_animation() && _world->simple_animation_player())
		_world->simple_animation_player()->stop_all(&_scene_graph);
	release_animation();
	if (disable)
		disable_physics();
	set_parent(nullptr);
	unlink_children();
	unit_reference::remove_reference(_reference);
	_reference = unit_reference::null_reference();
	_marker = 0;
}

void Unit::unlink_children()
{
	// Each pass removes the head, and set_parent moves _first_child on to the next child, so the
	// loop ends when the list is empty.
	while (_first_child)
		_first_child->set_parent(nullptr);
}

void Unit::set_parent(Unit* parent)
{
	if (parent == _parent)
		return;
	if (_parent) {
		// Walks the links rather than the units, so the head needs no special case. In a list C,
		// B, A, removing B stops at C's _next_sibling, which is then set to A.
		Unit** list = &_parent->_first_child;
		while (*list && *list != this)
			list = &(*list)->_next_sibling;
		KV_ASSERT(*list, "");
		if (*list)
			*list = _next_sibling;
		_next_sibling = nullptr;
	}
	_parent = parent;
	if (parent) {
		// New children go to the front: linking A and then B lists B before A.
		_next_sibling = parent->_first_child;
		parent->_first_child = this;
	}
}

void Unit::children(Array<Unit*>& out)
{
	// Appends without clearing, so entries already in the array stay.
	for (Unit* c = _first_child; c; c = c->_next_sibling)
		out.push_back(c);
}

void Unit::fill(flow::TriggerContext& tc)
{
	tc.flow = _flow;
	// Taken anew on each call; a context filled before the buffer is resized may hold a stale
	// pointer. Null stands for a unit without flow data.
	tc.dynamic_data = _flow_dynamic_data.size() ? _flow_dynamic_data.begin() : nullptr;
	tc.static_data = &_flow_static_data;
	tc.unit = this;
}

unsigned Unit::find_mesh(IdString32 name) const { return find_named(_meshes, name); }
unsigned Unit::find_camera(IdString32 name) const { return find_named(_cameras, name); }
unsigned Unit::find_light(IdString32 name) const { return find_named(_lights, name); }
unsigned Unit::find_terrain(IdString32 name) const { return find_named(_terrains, name); }
unsigned Unit::find_lod_object(IdString32 name) const { return find_named(_lod_objects, name); }

}  // namespace kelvaron
