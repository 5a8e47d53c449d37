#pragma once
// The render side of an ice painter: every draw of the painted mesh gets the
// painter's state array as one more vertex stream (stream 1, texture
// coordinate set 2, one float per vertex) through a copy of the mesh's
// declaration, and the stream is uploaded again in the first render after
// the painter reported a change. The states are read in place, never copied.

#include "application/world/render_plug_interface.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

struct SharedVertexData;

class Allocator;
class RenderMeshObject;
class RenderWorld;
class VertexColorManipulator;
struct RenderJobPackage;

class RenderVertexColorManipulator {
public:
	RenderVertexColorManipulator(Allocator& a, VertexColorManipulator& vcm);
	~RenderVertexColorManipulator();

	void alloc_resources(RenderResourceContext* rrc);
	void dealloc_resources(RenderResourceContext* rrc);
	void lookup_renderables(RenderWorld* world);
	void update() { _dirty = true; }
	void render(RenderPlugInterface::RenderParameters* params);

	const VertexStream& vertex_stream() const { return _vstream; }
	const VertexDeclaration& vertex_declaration() const { return _vdecl; }
	bool dirty() const { return _dirty; }

	RenderVertexColorManipulator(const RenderVertexColorManipulator&) = delete;
	RenderVertexColorManipulator& operator=(const RenderVertexColorManipulator&) = delete;

private:
	union Mesh {
		unsigned handle;
		RenderMeshObject* ptr;
	};

	Allocator& _allocator;
	VertexStream _vstream;
	VertexDeclaration _vdecl;
	bool _dirty;
	Mesh _mesh;
	unsigned _mesh_handle;
	RenderWorld* _world;
	// Per batch, the declaration it had before the painter's replaced it.
	Vector<RenderResource> _original_declarations;
	// Held from creation to destruction: it may outlive the painter.
	SharedVertexData& _states;
};

// The plug functions of a painter, in the slot order of RenderPlugInterface.
namespace vcm_plug {

void* create(RenderPlugInterface::CreateParameters* params);
void destroy(void* object, Allocator* allocator);
void alloc_resources(void* object, RenderResourceContext* rrc);
void dealloc_resources(void* object, RenderResourceContext* rrc);
void lookup_renderables(void* object, RenderWorld* world);
void render(void* object, RenderPlugInterface::RenderParameters* params);
void update(void* object, uint32_t message, const RenderStatePackageHeader* header,
            RenderPlugInterface::UpdateParameters* params);
void culling(void* object, RenderPlugInterface::CullingProperties* properties);

}  // namespace vcm_plug

}  // namespace kelvaron
