#pragma once
// A world's baked lighting: the units that take part and the one
// "baked_lighting" resource mapped onto their meshes at a time. Vertex-lit
// meshes draw with a shared default stream of per-vertex lighting until a
// resource maps its own stream onto them; light-mapped meshes get textures and
// shader variables on their materials.

#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/utility/condition_language.h"

namespace kelvaron {

class Allocator;
class Application;
class MeshObject;
class RenderInterface;
class ResourceManager;
class Unit;
class World;
struct BakedLightingResource;

namespace baked_lighting {

enum Action { MAP = 0, UNMAP = 1 };

// Vertices of the default stream: vertex-lit meshes with more are left out of
// baked lighting, since the default stream could not cover them.
constexpr unsigned MAX_VERTICES = 200000;

// 1 (vertex-lit) for a colour channel in set 1, else 2 (light-mapped) for a
// texture coordinate channel in set 4, else 0; 0 without a geometry.
unsigned bake_type(const MeshObject& mesh);
// Vertex-lit, within MAX_VERTICES (a larger one is logged) and with a render
// side: the meshes that draw with the default stream.
bool takes_default_stream(const MeshObject& mesh);

// The two intrinsics "mesh_baked_lighting_type" of mesh shaders' conditions,
// answering "vertex" and "lightmap".
const condition_language::Intrinsic& vertex_intrinsic();
const condition_language::Intrinsic& lightmap_intrinsic();

// The mesh of a unit record, or null when the unit or the mesh is not there.
class MeshLookup {
public:
	virtual ~MeshLookup() {}
	virtual MeshObject* find(IdString64 unit, IdString32 mesh) = 0;
};

// Maps the resource's records onto the meshes found (MAP) or takes them back
// (UNMAP): shader intrinsics, then textures, then variables on every material
// of a light-mapped mesh; for a vertex-lit mesh whose vertex count is the
// record's, the record's stream in place of the default stream.
void manage_mesh_mapping(BakedLightingResource& resource, MeshLookup& lookup, RenderResource::Handle default_stream,
                         ResourceManager& rm, Action action);

}  // namespace baked_lighting

class BakedLightWorld {
public:
	using Action = baked_lighting::Action;

	// With a render interface that renders, the default stream is allocated
	// on the device; `ri` may be null.
	BakedLightWorld(RenderInterface* ri, Allocator& allocator, World& world);
	// Releases the default stream; it neither unmaps nor resets the units.
	~BakedLightWorld();

	// A unit without an id or already listed is ignored; otherwise its
	// vertex-lit meshes get the default stream.
	void add_unit(Unit& unit);
	// Forgets the unit and takes the default stream from its vertex-lit meshes,
	// listed or not.
	void remove_unit(Unit& unit);
	// Takes the default stream from every listed unit and forgets them all.
	void reset_units();
	// Maps `name` onto the listed units, unmapping what was mapped first.
	void load(Application& app, const IdString64& name);
	// Unmaps what is mapped; nothing when nothing is.
	void unload(Application& app);
	// The listed units' meshes, by unit id.
	void manage_mesh_mapping(ResourceManager& rm, IdString64 name, Action action);

	IdString64 loaded_resource() const { return _loaded_resource; }
	unsigned num_units() const { return _mapped_units.size(); }
	const VertexStream& default_stream() const { return _default_stream; }

	BakedLightWorld(const BakedLightWorld&) = delete;
	BakedLightWorld& operator=(const BakedLightWorld&) = delete;

private:
	// Adds or removes the default stream on the unit's meshes that take it.
	void default_stream_on(Unit& unit, bool add);

	Allocator& _allocator;
	RenderInterface* _render_interface;
	World& _world;
	Array<Unit*> _mapped_units;
	IdString64 _loaded_resource;
	Array<char> _default_buffer;
	VertexStream _default_stream;
};

}  // namespace kelvaron
