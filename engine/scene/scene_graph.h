#pragma once
// The node hierarchy of a unit: local transforms, world matrices, names and
// parent links per node in flat arrays, with re-parenting inside the graph,
// links into another unit's graph, placement, velocities and debug drawing.
// Reflected to the render side, which keeps a copy of the world matrices.

#include "engine/renderer/render_object.h"
#include "engine/scene/scene_graph_data.h"
#include "foundation/math/vector3.h"

namespace kelvaron {

class InputArchive;
class LineObject;

// A graph holds at most 1023 nodes.
constexpr unsigned MAX_SCENE_GRAPH_OBJECTS = 1024;

class SceneGraphHandle;

class SceneGraph : public RenderStateObject {
public:
	static constexpr unsigned NONE = SceneGraphData::Parent::NONE;
	static constexpr unsigned INTERNAL = SceneGraphData::Parent::INTERNAL;
	static constexpr unsigned EXTERNAL = SceneGraphData::Parent::EXTERNAL;
	static constexpr unsigned UNLINKED = SceneGraphData::Parent::UNLINKED;
	static constexpr int NOT_FOUND = -1;
	// Bytes per node of the record in unit resources, after its 4-byte count.
	static constexpr unsigned RECORD_BYTES_PER_NODE = 132;

	struct Velocity {
		Vector3 velocity;
		Vector3 angular_velocity;
	};

	explicit SceneGraph(unsigned n);
	~SceneGraph();
	// Copies the reflection fields and the nodes; not the last world matrices,
	// the external link or the dirty flags.
	void operator=(const SceneGraph& o);
	SceneGraph(const SceneGraph&) = delete;

	// A new count drops every array (their contents are undefined until
	// written) and stops remembering last world matrices.
	void resize(unsigned n);
	void set_remembers_last_world_transform(bool b);

	unsigned num_nodes() const { return _data._n; }
	SceneGraphData& data() { return _data; }
	const SceneGraphData& data() const { return _data; }
	const LocalTransform& local(int i) const { return _data._local[i]; }
	const Matrix4x4& world(int i) const { return _data._world[i]; }
	SceneGraphData::Parent parent(int i) { return _data._parent[i]; }

	void set_local(int i, const LocalTransform& t)
	{
		_data._local[i] = t;
		set_dirty(i);
	}
	// The rotation and position of node i, its scale kept: a writer that never
	// changes a scale spares reading each transform back first.
	void set_local_rotation_and_position(int i, const Matrix3x3& rot, const Vector3& pos)
	{
		_data._local[i].rot = rot;
		_data._local[i].pos = pos;
		set_dirty(i);
	}
	// Stores m and derives the local transform from it and the parent.
	void set_world_and_local(int i, const Matrix4x4& m);
	void set_dirty(int i) { _data._dirty_flags.set(i); }
	void clear_dirty() { _data._dirty_flags.clear(); }
	void fill_dirty() { _data._dirty_flags.set(); }

	int find(IdString32 name) const;
	SceneGraphHandle handle(IdString32 name);
	SceneGraphHandle handle(int i);

	// Re-parenting inside the graph keeps the node's pose relative to the top
	// of its chain; none of these marks the node dirty.
	void link_internal(int index, int parent);
	void unlink_internal(int index);
	void relink_internal(int index);
	// All external links of a graph go to one other graph.
	void link_external(int index, SceneGraph& parent_graph, int parent_node);
	void unlink_external();

	void transform_with_external(SceneFlags* dirty_export);
	void transform_with_world_transforms(unsigned root, SceneFlags* world_transforms, SceneFlags* dirty_export);
	// Moves the whole graph by m without marking anything dirty.
	void place(const Matrix4x4& m);
	Velocity velocity(int index, float dt);
	void draw_tree(LineObject& o);
	// Reads the record of a unit resource; refuses links that could lead a pass
	// outside the arrays.
	void serialize(InputArchive& a);

private:
	LocalTransform chain_transform(int index) const;
	void free_arrays();

	SceneGraphData _data;
};

// Names one node of one graph; owns nothing.
class SceneGraphHandle {
public:
	SceneGraphHandle() : _graph(nullptr), _index(0) {}
	SceneGraphHandle(SceneGraph* graph, int index) : _graph(graph), _index(index) {}

	int index() const { return _index; }
	void set_index(int i) { _index = i; }
	const SceneGraph& scene_graph() const { return *_graph; }
	SceneGraph& scene_graph() { return *_graph; }
	// Binds the handle to g keeping the index, which must name a node of g.
	void set_scene_graph(SceneGraph& g);
	bool valid() const { return _graph != nullptr; }
	bool operator==(const SceneGraphHandle& o) const { return _graph == o._graph && _index == o._index; }

	const Matrix4x4& world() const { return _graph->world(_index); }
	const LocalTransform& local() const { return _graph->local(_index); }
	void set_local(const LocalTransform& t) { _graph->set_local(_index, t); }

	// Reads the node index; the graph is bound later.
	void serialize(InputArchive& a);

private:
	SceneGraph* _graph;
	int _index;
};

}  // namespace kelvaron
