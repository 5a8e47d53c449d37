#pragma once
// The render-side copy of a scene graph: one world matrix per node, the world
// matrices of the previous frame and the nodes changed by the latest update.
// Only changed nodes cross from the main thread, as one update package.

#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/scene_flags.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

#include <cstdint>

namespace kelvaron {

class SceneGraph;

namespace render_scene_graph {

// The payload of one update package: the header naming the copy, then
// n_matrices entries from matrix_offset (16) on, in increasing node index.
struct UpdatePackage {
	struct Data {
		Matrix4x4 m;
		int16_t index;
		uint16_t filler;
	};
	RenderStatePackageHeader header;
	uint32_t n_matrices;
	uint32_t matrix_offset;
};
static_assert(sizeof(UpdatePackage) == 16 && sizeof(UpdatePackage::Data) == 68, "update packages have a fixed layout");

inline const UpdatePackage::Data* entries(const UpdatePackage* up)
{
	return reinterpret_cast<const UpdatePackage::Data*>(reinterpret_cast<const char*>(up) + up->matrix_offset);
}

// Writes one package (type 0) with the world matrices of the nodes of sg
// flagged in dirty_flags; nothing when no node below the count is flagged.
void update(RenderPackageStream& rps, const SceneGraph& sg, const SceneFlags& dirty_flags);

}  // namespace render_scene_graph

class RenderSceneGraph : public RenderObject {
public:
	static uint32_t TYPE;

	// How render-side objects name a node: index -1 means no node.
	class Handle {
	public:
		Handle() : _index(-1), _scene_graph_handle(RenderStateObject::NOT_INITIALIZED), _scene_graph(nullptr) {}
		Handle(int index, unsigned sgh) : _index(index), _scene_graph_handle(sgh), _scene_graph(nullptr) {}
		Handle(int index, RenderSceneGraph* sg)
		    : _index(index), _scene_graph_handle(RenderStateObject::NOT_INITIALIZED), _scene_graph(sg)
		{
		}

		int index() const { return _index; }
		unsigned scene_graph_handle() const { return _scene_graph_handle; }
		RenderSceneGraph* scene_graph() { return _scene_graph; }
		const RenderSceneGraph* scene_graph() const { return _scene_graph; }
		void set_scene_graph(RenderSceneGraph* sg) { _scene_graph = sg; }
		const Matrix4x4& world() const { return _scene_graph->_world_matrices[_index]; }
		// The previous frame's matrix when the graph keeps one for this node, else the current one.
		const Matrix4x4& last_world() const;

	private:
		int _index;
		unsigned _scene_graph_handle;
		RenderSceneGraph* _scene_graph;
	};

	// A copy of sg's world matrices as they are now, every node marked changed.
	RenderSceneGraph(Allocator& allocator, SceneGraph& sg);
	~RenderSceneGraph() override = default;

	void update(const render_scene_graph::UpdatePackage* up);
	void update_last_world_matrices();

	const Vector<Matrix4x4>& world_matrices() const { return _world_matrices; }
	// The current matrices when the two arrays differ in size.
	const Vector<Matrix4x4>& last_world_matrices() const;
	const SceneFlags& dirty_flags() const { return _dirty_flags; }

private:
	Vector<Matrix4x4> _world_matrices;
	Vector<Matrix4x4> _last_world_matrices;
	SceneFlags _dirty_flags;
	bool _save_last_transforms;
};

}  // namespace kelvaron
