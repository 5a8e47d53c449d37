/*
 * Carries changed world matrices from a main-thread scene graph to its render-side copy. The free
 * update packs the flagged nodes into one message; the member update applies that message,
 * replaces the dirty flags and grows the arrays if needed. For last_world to give the previous
 * frame's matrix, update_last_world_matrices has to run before the new frame's package is applied,
 * since it overwrites the history with whatever is current.
 */
#include "engine/scene/render_scene_graph.h"

#include "engine/scene/scene_graph.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace render_scene_graph_internal {

inline bool node_in_range(int index) { return index >= 0 && index < static_cast<int>(SceneFlags::MAX_NODES); }

}  // namespace render_scene_graph_internal

uint32_t RenderSceneGraph::TYPE = RenderObject::NOT_INITIALIZED;

void render_scene_graph::update(RenderPackageStream& rps, const SceneGraph& sg, const SceneFlags& dirty_flags)
{
	if (!dirty_flags.is_any_set())
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<uint16_t> indices(ta);
	const unsigned n = sg.num_nodes();
	// Scanning stops at the node count, so flags beyond it are dropped, and the entries come out
	// in increasing index.
	for (unsigned i = 0; i < n; ++i)
		if (dirty_flags.is_set(static_cast<int>(i)))
			indices.push_back(static_cast<uint16_t>(i));
	const unsigned m = indices.size();
	if (m == 0)
		return;
	// Three dirty nodes take 16 + 3 * 68 = 220 bytes, with the first entry at offset 16.
	UpdatePackage* up;
	rps.alloc_message(0, &up, static_cast<unsigned>(sizeof(UpdatePackage) + sizeof(UpdatePackage::Data) * m), 4);
	up->header.object_type = RenderSceneGraph::TYPE;
	up->header.handle = sg.render_handle;
	up->n_matrices = m;
	up->matrix_offset = sizeof(UpdatePackage);
	auto* e = reinterpret_cast<UpdatePackage::Data*>(up + 1);
	for (unsigned k = 0; k < m; ++k) {
		// Package memory holds no objects yet: copied in as bytes.
		UpdatePackage::Data d;
		d.m = sg.world(indices[k]);
		d.index = static_cast<int16_t>(indices[k]);
		d.filler = 0;
		memcpy(static_cast<void*>(e + k), &d, sizeof(d));
	}
}

RenderSceneGraph::RenderSceneGraph(Allocator& allocator, SceneGraph& sg)
    : RenderObject(TYPE), _world_matrices(allocator), _last_world_matrices(allocator), _save_last_transforms(true)
{
	const unsigned n = sg.num_nodes();
	_world_matrices.resize(n);
	for (unsigned i = 0; i < n; ++i) {
		_dirty_flags.set(static_cast<int>(i));
		_world_matrices[i] = sg.world(static_cast<int>(i));
	}
	_last_world_matrices = _world_matrices;
}

void RenderSceneGraph::update(const render_scene_graph::UpdatePackage* up)
{
	using namespace render_scene_graph_internal;
	_dirty_flags.clear();
	const render_scene_graph::UpdatePackage::Data* e = render_scene_graph::entries(up);
	// With 4 matrices held, entries for nodes 4 and 5 raise this from 2 to 5 and then 6, so both
	// fit before the writes below.
	unsigned needed = up->n_matrices;
	for (unsigned k = 0; k < up->n_matrices; ++k)
		if (node_in_range(e[k].index) && static_cast<unsigned>(e[k].index) + 1 > needed)
			needed = static_cast<unsigned>(e[k].index) + 1;
	// A main-thread graph that grew after this copy was made sends nodes the copy
	// has no matrix for: both arrays grow, the new nodes showing no motion.
	if (needed > _world_matrices.size())
		_world_matrices.resize(needed);
	for (unsigned k = 0; k < up->n_matrices; ++k) {
		// An index outside 0 to 1023 would write past the flag bytes.
		if (!node_in_range(e[k].index))
			continue;
		_dirty_flags.set(e[k].index);
		_world_matrices[static_cast<unsigned>(e[k].index)] = e[k].m;
	}
	const unsigned last_size = _last_world_matrices.size();
	// Runs after the entries are written, so a new node's history starts at the matrix just
	// received while older nodes keep theirs.
	if (_save_last_transforms && _world_matrices.size() > last_size) {
		_last_world_matrices.resize(_world_matrices.size());
		for (unsigned i = last_size; i < _world_matrices.size(); ++i)
			_last_world_matrices[i] = _world_matrices[i];
	}
}

void RenderSceneGraph::update_last_world_matrices()
{
	if (_save_last_transforms)
		_last_world_matrices = _world_matrices;
}

const Vector<Matrix4x4>& RenderSceneGraph::last_world_matrices() const
{
	return _last_world_matrices.size() == _world_matrices.size() ? _last_world_matrices : _world_matrices;
}

const Matrix4x4& RenderSceneGraph::Handle::last_world() const
{
	const RenderSceneGraph& g = *_scene_graph;
	// The test is per node, whereas last_world_matrices falls back for the whole array. The handle
	// must already be bound to a graph and name a real node.
	if (g._save_last_transforms && static_cast<unsigned>(_index) < g._last_world_matrices.size())
		return g._last_world_matrices[static_cast<unsigned>(_index)];
	return g._world_matrices[static_cast<unsigned>(_index)];
}

}  // namespace kelvaron
