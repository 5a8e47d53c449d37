/*
 * Keeps a node hierarchy in parallel arrays of local transforms, world matrices, parents and
 * names. Linking and unlinking inside the graph rewrite a node's local transform so that it stays
 * in place, while the transform calls hand the arrays to the passes that work on the world
 * matrices. An internal parent has a lower index than its child; link_internal and serialize both
 * enforce this, and chain_transform relies on it to terminate. Remembered world matrices are
 * optional and feed velocity.
 */
#include "engine/scene/scene_graph.h"

#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/scene/scene_graph_transform.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace kelvaron {

namespace scene_graph_internal {

const char* const SYSTEM = "SceneGraph";
constexpr unsigned ARRAY_ALIGN = 16;

template <class T>
T* allocate_array(unsigned n)
{
	return static_cast<T*>(memory_globals::default_allocator().allocate(sizeof(T) * n, ARRAY_ALIGN));
}

template <class T>
void free_array(T*& p)
{
	memory_globals::default_allocator().deallocate(p);
	p = nullptr;
}

}  // namespace scene_graph_internal

using namespace scene_graph_internal;
using Parent = SceneGraphData::Parent;

SceneGraph::SceneGraph(unsigned n)
{
	resize(n);
	clear_dirty();
}

SceneGraph::~SceneGraph() { resize(0); }

void SceneGraph::free_arrays()
{
	free_array(_data._local);
	free_array(_data._world);
	free_array(_data._last_world);
	free_array(_data._parent);
	free_array(_data._names);
}

// A change of count discards the contents: the new arrays are uninitialized and the caller must
// fill them. The remembered matrices are freed and not allocated again, so
// set_remembers_last_world_transform has to follow if they are wanted. An equal count leaves
// everything untouched.
void SceneGraph::resize(unsigned n)
{
	if (n == _data._n)
		return;
	KV_ASSERT(n < MAX_SCENE_GRAPH_OBJECTS, "");
	// Flag sets name 1024 nodes at most: a larger graph is refused outright.
	if (n >= MAX_SCENE_GRAPH_OBJECTS)
		return;
	_data._n = n;
	free_arrays();
	if (n == 0)
		return;
	_data._local = allocate_array<LocalTransform>(n);
	_data._world = allocate_array<Matrix4x4>(n);
	_data._parent = allocate_array<Parent>(n);
	_data._names = allocate_array<IdString32>(n);
}

void SceneGraph::operator=(const SceneGraph& o)
{
	if (this == &o)
		return;
	_marker = o._marker;
	render_handle = o.render_handle;
	sri = o.sri;
	resize(o._data._n);
	const unsigned n = _data._n;
	if (n == 0)
		return;
	memcpy(_data._local, o._data._local, sizeof(LocalTransform) * n);
	memcpy(static_cast<void*>(_data._world), o._data._world, sizeof(Matrix4x4) * n);
	memcpy(_data._parent, o._data._parent, sizeof(Parent) * n);
	memcpy(static_cast<void*>(_data._names), o._data._names, sizeof(IdString32) * n);
}

// Passing true again restarts the history from the current matrices, so velocity is zero until the
// world matrices next change.
void SceneGraph::set_remembers_last_world_transform(bool b)
{
	free_array(_data._last_world);
	if (b && _data._n > 0) {
		_data._last_world = allocate_array<Matrix4x4>(_data._n);
		memcpy(static_cast<void*>(_data._last_world), _data._world, sizeof(Matrix4x4) * _data._n);
	}
}

// Solves for the local transform that gives m under the current parent: with the parent at x = 10
// and m at x = 13, the local x becomes 3. The parent's world matrix must be up to date, and the
// worlds of child nodes are not recomputed here.
void SceneGraph::set_world_and_local(int i, const Matrix4x4& m)
{
	_data._world[i] = m;
	const Parent p = _data._parent[i];
	if (!p.is_internal()) {
		_data._local[i] = local_transform(m);
	} else {
		const Matrix4x4& parent_world = _data._world[p.index];
		const float d = determinant(parent_world);
		// NaN fails every comparison, so without its own test it would slip through both range
		// checks and no warning would be logged.
		if (std::isnan(d) || d >= FLT_MAX || d <= -FLT_MAX) {
			logging::warning(SYSTEM, "#NaN or #inf error when calculating determinant (%s)",
			                 std::isnan(d) ? "#NaN" : "#inf");
			_data._local[i] = local_transform(m);
		} else if (d < -0.00001f || d > 0.00001f) {
			_data._local[i] = local_transform(m * inverse(parent_world));
		}
		// A near-singular parent leaves the local transform as it was.
	}
	set_dirty(i);
}

// With duplicate names the lowest index wins.
int SceneGraph::find(IdString32 name) const
{
	for (unsigned i = 0; i < _data._n; ++i)
		if (_data._names[i] == name)
			return static_cast<int>(i);
	return NOT_FOUND;
}

SceneGraphHandle SceneGraph::handle(IdString32 name)
{
	int i = find(name);
	KV_ASSERT(i != NOT_FOUND, "No such node");
	return SceneGraphHandle(this, i);
}

SceneGraphHandle SceneGraph::handle(int i) { return SceneGraphHandle(this, i); }

// Multiplies local transforms from the node up to the first one without an internal parent, which
// gives its transform in the space of that top node's local. With pure offsets of 1, 2 and 5 along
// one axis the result is 8. World matrices are not read, so they may be stale.
LocalTransform SceneGraph::chain_transform(int index) const
{
	LocalTransform t = _data._local[index];
	int j = index;
	Parent p = _data._parent[j];
	// Internal parents always come first, so the walk ends at the top of the chain.
	while (p.is_internal() && static_cast<int>(p.index) < j) {
		j = p.index;
		t = t * _data._local[j];
		p = _data._parent[j];
	}
	return t;
}

void SceneGraph::link_internal(int index, int parent)
{
	KV_ASSERT(index > parent && parent >= 0, "Bad link.");
	if (!(index > parent && parent >= 0))
		return;
	// Both chains are taken before the parent changes, because chain_transform follows the parent
	// array. A node at 8 linked under a parent at 5 gets a local offset of 3 and does not move.
	LocalTransform c = chain_transform(index);
	const LocalTransform q = chain_transform(parent);
	_data._parent[index] = Parent{static_cast<uint16_t>(INTERNAL), static_cast<uint16_t>(parent)};
	_data._local[index] = relative(c, q);
}

void SceneGraph::unlink_internal(int index)
{
	Parent& p = _data._parent[index];
	if (!p.is_internal())
		return;
	// Has to come before the type changes: an unlinked node ends the chain walk at once and would
	// yield just its own local. The parent index is kept for relink_internal.
	_data._local[index] = chain_transform(index);
	p.type = UNLINKED;
}

void SceneGraph::relink_internal(int index)
{
	const Parent p = _data._parent[index];
	if (p.type == UNLINKED)
		link_internal(index, p.index);
}

// Borrows the other graph's world array, so that graph must not be resized or destroyed while the
// link stands. The local transform is not rewritten here, unlike in link_internal.
void SceneGraph::link_external(int index, SceneGraph& parent_graph, int parent_node)
{
	Matrix4x4* em = parent_graph._data._world;
	KV_ASSERT(_data._external_world == 0 || _data._external_world == em,
	          "Cannot link to multiple different external graphs.");
	if (!(_data._external_world == 0 || _data._external_world == em))
		return;
	_data._external_world = em;
	_data._parent[index] = Parent{static_cast<uint16_t>(EXTERNAL), static_cast<uint16_t>(parent_node)};
}

void SceneGraph::unlink_external()
{
	_data._external_world = nullptr;
	for (unsigned i = 0; i < _data._n; ++i) {
		Parent& p = _data._parent[i];
		if (!p.is_external())
			continue;
		p.type = NONE;
		// The last computed world matrix becomes the local transform, so the node stays where it
		// was when the link ended.
		_data._local[i] = local_transform(_data._world[i]);
	}
}

void SceneGraph::transform_with_external(SceneFlags* dirty_export)
{
	// Saved before the pass overwrites the world matrices; velocity compares the two sets.
	if (_data._last_world)
		memcpy(static_cast<void*>(_data._last_world), _data._world, sizeof(Matrix4x4) * _data._n);
	scene_graph_transform_with_external(&_data, _data._local, _data._parent, _data._world, dirty_export);
}

// Does not save the previous matrices, so the history still dates from the last
// transform_with_external or reset.
void SceneGraph::transform_with_world_transforms(unsigned root, SceneFlags* world_transforms, SceneFlags* dirty_export)
{
	scene_graph_transform_with_world_transforms(&_data, _data._local, _data._parent, _data._world, root,
	                                            world_transforms, dirty_export);
}

void SceneGraph::place(const Matrix4x4& m)
{
	const LocalTransform lm = local_transform(m);
	for (unsigned i = 0; i < _data._n; ++i) {
		_data._world[i] = _data._world[i] * m;
		// The history moves along, so velocity does not mistake the placement for motion.
		if (_data._last_world)
			_data._last_world[i] = _data._last_world[i] * m;
		// Internal children follow through their parent; changing their locals too would apply m
		// twice.
		if (!_data._parent[i].is_internal())
			_data._local[i] = _data._local[i] * lm;
	}
}

SceneGraph::Velocity SceneGraph::velocity(int index, float dt)
{
	Velocity v = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
	if (!_data._last_world || dt == 0.0f)
		return v;
	const Matrix4x4& w1 = _data._world[index];
	const Matrix4x4& w0 = _data._last_world[index];
	// Moving from x = 1 to x = 1.5 with dt = 0.25 gives 2.
	v.velocity = (translation(w1) - translation(w0)) / dt;

	const Quaternion d = quaternion(w1) * inverse(quaternion(w0));
	const float s = length(Vector3{d.x, d.y, d.z});
	// The sine part is never negative, so this lies between 0 and 2 pi and the wrap below picks
	// the shorter way round.
	float angle = 2.0f * atan2f(s, d.w);
	// Without rotation any unit axis will do, and this one avoids dividing by zero.
	const Vector3 axis = s == 0.0f ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{d.x, d.y, d.z} / s;
	// Into [-pi, pi): a turn of 3/2 pi is a quarter turn the other way.
	const float pi = 3.1415927f, inv_two_pi = 0.15915494f, two_pi = 6.2831855f;
	angle = angle - two_pi * floorf((angle + pi) * inv_two_pi);
	v.angular_velocity = axis * angle / dt;
	return v;
}

void SceneGraph::draw_tree(LineObject& o)
{
	for (unsigned i = 0; i < _data._n; ++i) {
		const Parent p = _data._parent[i];
		if (p.is_internal())
			line_object::line(o, 0xFFFFFFFFu, translation(_data._world[i]), translation(_data._world[p.index]));
	}
}

// The reads follow the record's layout, one whole array after another, so their order cannot
// change without changing the data.
void SceneGraph::serialize(InputArchive& a)
{
	unsigned n = 0;
	a & n;
	KV_ASSERT(n < MAX_SCENE_GRAPH_OBJECTS, "");
	if (n >= MAX_SCENE_GRAPH_OBJECTS || !a.check_count(n, RECORD_BYTES_PER_NODE)) {
		// A refused count leaves an empty graph and the rest of the record unread.
		resize(0);
		return;
	}
	resize(n);
	for (unsigned i = 0; i < n; ++i) {
		a & _data._local[i];
		_data._local[i].dummy = 0.0f;
	}
	for (unsigned i = 0; i < n; ++i)
		a & _data._world[i];
	for (unsigned i = 0; i < n; ++i)
		a & _data._parent[i].type & _data._parent[i].index;
	for (unsigned i = 0; i < n; ++i)
		a & _data._names[i];

	// The passes index world matrices by parent without a check: a parent must
	// come before its child in this graph, and no other graph exists yet to link to.
	for (unsigned i = 0; i < n; ++i) {
		Parent& p = _data._parent[i];
		KV_ASSERT(!p.is_external(), "Node %u of a scene graph record links to another graph", i);
		// Unlinked nodes are held to the same rule, since relink_internal uses their stored index
		// later. Node 3 naming parent 3 or 5 becomes a root with its local transform unchanged.
		KV_ASSERT(p.type == NONE || p.index < i, "Node %u of a scene graph record has parent %u", i, p.index);
		if (p.is_external() || (p.type != NONE && p.index >= i))
			p = Parent{static_cast<uint16_t>(NONE), 0};
	}
}

void SceneGraphHandle::set_scene_graph(SceneGraph& g)
{
	const bool in_range = _index >= 0 && static_cast<unsigned>(_index) < g.num_nodes();
	KV_ASSERT(_index >= 0 && static_cast<unsigned>(_index) < g.num_nodes(), "Node %d is not in a scene graph of %u nodes",
	          _index, g.num_nodes());
	if (!in_range) {
		// Bound to the first node if there is one, so the handle never reads past the arrays.
		_index = 0;
		_graph = g.num_nodes() > 0 ? &g : nullptr;
		return;
	}
	_graph = &g;
}

// Reads just the index; set_scene_graph must follow to check it and bind the graph.
void SceneGraphHandle::serialize(InputArchive& a) { a & _index; }

}  // namespace kelvaron
