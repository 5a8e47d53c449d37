/*
 * Stores each entity's pose in one slot across parallel arrays, with a map from entity to slot.
 * Parent, first-child and next-sibling links form the hierarchy, and a change of local transform
 * or parent recomputes world matrices down the subtree at once. Slots whose scene graph needs the
 * new pose are queued in _reflect until reflect sends them. gc removes dead entities by moving the
 * last slot into the hole, so an Instance is a position, not a lasting handle: look it up again
 * after gc.
 */
#include "application/entity/transform_component.h"

#include "application/world/world_render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/render_scene_graph.h"
#include "engine/scene/scene_graph.h"
#include "foundation/collection/deque.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_resource.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron {

TransformComponent::TransformComponent(WorldRenderInterface& wri)
    : _allocator("TransformComponent", memory_globals::default_allocator(), true), _world_render_interface(wri),
      _map(_allocator), _data{}, _reflect(_allocator)
{
	// The zeroed _data makes this first call a plain allocation with nothing to carry over. It
	// must come before fill_new_slot, which grows by doubling and could not get away from a
	// capacity of 0.
	allocate(instance_data::INITIAL_CAPACITY);
	// Slot 0, the nil instance, which no entity maps to.
	fill_new_slot(nil_entity());
}

TransformComponent::~TransformComponent()
{
	for (unsigned i = 1; i < _data.size; ++i) {
		if (SceneGraph* sg = _data.scene_graph[i]) {
			_world_render_interface.destroy(*sg);
			_allocator.make_delete(sg);
		}
	}
	_allocator.deallocate(_data.buffer);
}

void TransformComponent::allocate(unsigned capacity)
{
	KV_ASSERT_TEXT(capacity >= _data.size, "sz >= _data.size", "");
	// All the arrays share one buffer, so growth moves them together. References from local() or
	// world() must not be kept across a call that can create an instance.
	_data.buffer = instance_data::reallocate(_allocator, _data.buffer, _data.size, capacity, _data.entity, _data.local,
	                                         _data.world, _data.parent, _data.first_child, _data.next_sibling,
	                                         _data.scene_graph);
	_data.capacity = capacity;
}

Instance TransformComponent::fill_new_slot(Entity e)
{
	if (_data.size == _data.capacity)
		allocate(_data.capacity * 2);
	unsigned i = _data.size++;
	_data.entity[i] = e;
	_data.local[i] = local_transform_identity();
	_data.world[i] = matrix4x4_identity();
	_data.parent[i] = nil_instance();
	_data.first_child[i] = nil_instance();
	_data.next_sibling[i] = nil_instance();
	_data.scene_graph[i] = nullptr;
	return instance(i);
}

Instance TransformComponent::create(Entity e)
{
	if (e.is_nil())
		return nil_instance();
	// One probe finds the entity or makes its entry: a fresh entry reads 0,
	// which no entity maps to, since slot 0 is the nil instance.
	unsigned& slot = _map[e];
	// Filling the slot may move the instance arrays but does not touch _map, so the reference
	// `slot` still points at the map entry.
	if (slot == 0)
		slot = fill_new_slot(e).i;
	return instance(slot);
}

void TransformComponent::children(Instance i, Array<Entity>& out) const
{
	for (Instance c = _data.first_child[i.i]; is_valid(c); c = _data.next_sibling[c.i])
		out.push_back(_data.entity[c.i]);
}

// Walks the subtree breadth first, with two queues in step: one holds the instance, the other its
// parent's world matrix. A parent is finished before its children are queued, so they see its new
// matrix. The parent above `root` must already be up to date.
void TransformComponent::transform(Instance root)
{
	Instance p = _data.parent[root.i];
	// Most instances are leaves: no walk to set up.
	if (!is_valid(_data.first_child[root.i])) {
		_data.world[root.i] = is_valid(p) ? matrix4x4(_data.local[root.i]) * _data.world[p.i] : matrix4x4(_data.local[root.i]);
		if (_data.scene_graph[root.i])
			_reflect.push_back(root);
		return;
	}
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Deque<Instance> nodes(ta);
	Deque<Matrix4x4> parents(ta);
	nodes.push_back(root);
	parents.push_back(is_valid(p) ? _data.world[p.i] : matrix4x4_identity());
	while (!nodes.empty()) {
		Instance n = nodes.front();
		Matrix4x4 parent_world = parents.front();
		nodes.pop_front();
		parents.pop_front();
		// The local matrix goes on the left. With plain translations, a parent at x = 10 and a
		// local x = 2 give a world x of 12.
		_data.world[n.i] = matrix4x4(_data.local[n.i]) * parent_world;
		if (_data.scene_graph[n.i])
			_reflect.push_back(n);
		for (Instance c = _data.first_child[n.i]; is_valid(c); c = _data.next_sibling[c.i]) {
			nodes.push_back(c);
			parents.push_back(_data.world[n.i]);
		}
	}
}

void TransformComponent::set_local(Instance i, const LocalTransform& local)
{
	if (!is_valid(i))
		return;
	_data.local[i.i] = local;
	transform(i);
}

bool TransformComponent::is_in_subtree(Instance candidate, Instance root) const
{
	// Climbs from the candidate, so the cost is its depth, not the size of the subtree. The root
	// counts as part of its own subtree.
	for (Instance n = candidate; is_valid(n); n = _data.parent[n.i])
		if (n == root)
			return true;
	return false;
}

void TransformComponent::set_parent(Instance child, Instance parent, const LocalTransform& local)
{
	if (!is_valid(child))
		return;
	// In a chain A > B > C, making C the parent of A would close a loop, and the walks over
	// parents and children would never end. The climb C, B, A finds A, so A is only unlinked.
	if (!is_valid(parent) || is_in_subtree(parent, child)) {
		internal_unlink(child);
	} else if (_data.parent[child.i] != parent) {
		internal_link(child, parent);
	}
	_data.local[child.i] = local;
	transform(child);
}

void TransformComponent::internal_link(Instance child, Instance parent)
{
	// Must come first: the next line overwrites next_sibling, which the old parent's list still
	// needs to bridge the gap.
	internal_unlink(child);
	_data.next_sibling[child.i] = _data.first_child[parent.i];
	_data.first_child[parent.i] = child;
	_data.parent[child.i] = parent;
}

void TransformComponent::internal_unlink(Instance i)
{
	Instance p = _data.parent[i.i];
	if (!is_valid(p))
		return;
	if (_data.first_child[p.i] == i) {
		_data.first_child[p.i] = _data.next_sibling[i.i];
	} else {
		Instance c = _data.first_child[p.i];
		// Relies on `i` being in its parent's list; the links on both sides are therefore changed
		// together.
		while (_data.next_sibling[c.i] != i)
			c = _data.next_sibling[c.i];
		_data.next_sibling[c.i] = _data.next_sibling[i.i];
	}
	// With the parent cleared, a second unlink returns early. The instance's own children stay
	// attached.
	_data.parent[i.i] = nil_instance();
	_data.next_sibling[i.i] = nil_instance();
}

void TransformComponent::clear_parent(Instance i)
{
	if (!is_valid(i))
		return;
	internal_unlink(i);
	// The world matrix becomes the local transform, so the pose is unchanged and neither the
	// subtree nor the render side needs an update.
	_data.local[i.i] = local_transform(_data.world[i.i]);
}

SceneGraph& TransformComponent::scene_graph(Instance i)
{
	SceneGraph*& sg = _data.scene_graph[i.i];
	if (!sg) {
		sg = _allocator.make_new<SceneGraph>(1u);
		sg->set_local(0, local_transform_identity());
		sg->transform_with_external(nullptr);
		_world_render_interface.create(*sg);
		// The new graph starts at identity, so it is queued for the next reflect to give it the
		// entity's real pose.
		_reflect.push_back(i);
	}
	return *sg;
}

void TransformComponent::reflect()
{
	StateReflectionStream* srs = _world_render_interface.srs();
	if (srs && _reflect.any()) {
		RenderPackageStream& rps = srs->render_package_stream(srs->alloc_streams(1));
		SceneFlags changed;
		changed.set(0);
		for (Instance i : _reflect) {
			// The instance may have been reclaimed since it was listed.
			if (i.i >= _data.size || !_data.scene_graph[i.i])
				continue;
			SceneGraph& sg = *_data.scene_graph[i.i];
			// The graph knows nothing of the entity hierarchy, so its only node takes the full
			// world pose as its local transform.
			sg.set_local(0, local_transform(_data.world[i.i]));
			sg.transform_with_external(nullptr);
			render_scene_graph::update(rps, sg, changed);
		}
	}
	_reflect.clear();
}

// Keeps probing as long as it hits dead entities and stops at the first live one or at slot 0. The
// work thus grows with the share of dead slots.
void TransformComponent::gc()
{
	EntityManager& em = entity_manager::get();
	Random& random = global_random();
	unsigned slot = random(_data.size);
	for (;;) {
		if (slot == 0 || em.alive(_data.entity[slot]))
			return;
		// A dead slot means one more probe after the removal, so it is drawn
		// now (destroy draws nothing) and the probed instance's lines are on
		// their way while this one is removed: random probes miss the cache
		// on every array they read.
		const double next = random.rand_double();
		// Scaled by the size after the removal. With 10 slots and a draw of 0.5, 9 * 0.5 = 4.5
		// gives slot 4.
		const unsigned next_slot = static_cast<unsigned>((_data.size - 1) * next);
		prefetch(instance(next_slot));
		// The removal ends by erasing the dead entity's map entry.
		__builtin_prefetch(&_map.bucket_value(_map.hash(_data.entity[slot])));
		destroy(instance(slot));
		slot = next_slot;
	}
}

void TransformComponent::prefetch(Instance i) const
{
	__builtin_prefetch(&_data.entity[i.i]);
	__builtin_prefetch(&_data.local[i.i]);
	__builtin_prefetch(&_data.world[i.i]);
	__builtin_prefetch(&_data.parent[i.i]);
	__builtin_prefetch(&_data.first_child[i.i]);
	__builtin_prefetch(&_data.next_sibling[i.i]);
	__builtin_prefetch(&_data.scene_graph[i.i]);
}

void TransformComponent::destroy(Instance i)
{
	// clear_parent takes the head off the list each time, so the loop ends. The children become
	// roots and keep their world poses.
	while (is_valid(_data.first_child[i.i]))
		clear_parent(_data.first_child[i.i]);
	internal_unlink(i);
	if (SceneGraph* sg = _data.scene_graph[i.i]) {
		_world_render_interface.destroy(*sg);
		_allocator.make_delete(sg);
		_data.scene_graph[i.i] = nullptr;
	}
	Entity gone = _data.entity[i.i];
	Instance last = instance(_data.size - 1);
	// Removing slot 2 of 6 moves slot 5 into it: links to 5 become 2, the fields are copied, and
	// the moved entity maps to 2. The dead entity was saved above because the copy overwrites it.
	if (i != last) {
		change_references(i, last);
		assign_data(i, last);
		_map[_data.entity[i.i]] = i.i;
	}
	_map.erase(gone);
	--_data.size;
	// Pending reflections of the moved instance follow it.
	for (Instance& r : _reflect)
		if (r == last)
			r = i;
		else if (r == i)
			r = nil_instance();
}

// A slot is named by its parent or previous sibling and by each child's parent field. All of them
// are redirected here, using the links still stored in `last`.
void TransformComponent::change_references(Instance slot, Instance last)
{
	Instance p = _data.parent[last.i];
	if (is_valid(p)) {
		if (_data.first_child[p.i] == last) {
			_data.first_child[p.i] = slot;
		} else {
			Instance c = _data.first_child[p.i];
			while (_data.next_sibling[c.i] != last)
				c = _data.next_sibling[c.i];
			_data.next_sibling[c.i] = slot;
		}
	}
	for (Instance c = _data.first_child[last.i]; is_valid(c); c = _data.next_sibling[c.i])
		_data.parent[c.i] = slot;
}

void TransformComponent::assign_data(Instance slot, Instance last)
{
	_data.entity[slot.i] = _data.entity[last.i];
	_data.local[slot.i] = _data.local[last.i];
	_data.world[slot.i] = _data.world[last.i];
	_data.parent[slot.i] = _data.parent[last.i];
	_data.first_child[slot.i] = _data.first_child[last.i];
	_data.next_sibling[slot.i] = _data.next_sibling[last.i];
	_data.scene_graph[slot.i] = _data.scene_graph[last.i];
}

void TransformComponent::register_spawner(IEntitySpawner& spawner)
{
	spawner.register_component_spawner("transform", &Internal::spawn, &Internal::set_parent, this);
}

void TransformComponent::Internal::spawn(void* user, const Entity* entities, unsigned k,
                                         const uint32_t* entity_indices, const void* data)
{
	TransformComponent& tc = *static_cast<TransformComponent*>(user);
	const LocalTransform* locals = static_cast<const LocalTransform*>(data);
	for (unsigned i = 0; i < k; ++i)
		tc.set_local(tc.create(entities[entity_indices[i]]), locals[i]);
}

void TransformComponent::Internal::set_parent(void* user, const Entity* entities, unsigned n,
                                              const uint32_t* parents)
{
	TransformComponent& tc = *static_cast<TransformComponent*>(user);
	for (unsigned i = 0; i < n; ++i) {
		if (parents[i] == entity_resource::NO_PARENT)
			continue;
		// Either entity may lack a transform and then gets an identity one. Both are created
		// before local(child) is read, since creation can move the arrays. Parents of {NO_PARENT,
		// 0} put entity 1 under entity 0.
		Instance parent = tc.create(entities[parents[i]]);
		Instance child = tc.create(entities[i]);
		tc.set_parent(child, parent, tc.local(child));
	}
}

}  // namespace kelvaron
