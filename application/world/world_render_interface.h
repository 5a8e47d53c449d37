#pragma once
// The main-thread gate of one world to its render-side world: every object with
// a render-side half is registered here, which gives it a render handle unique
// in the world, points it at the world's current state-reflection stream,
// builds its render-side half and queues a CREATE record for the render
// thread; unregistering queues a DESTROY record. The render world hands the
// handle back once it has deleted the render-side half.

#include "engine/renderer/render_object.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/thread/critical_section.h"

#include <cstdint>

namespace kelvaron {

class Camera;
class Gui;
class LODObject;
class Light;
class LineObjectDrawer;
class Material;
class ParticleWorld;
class MeshObject;
class RenderInterface;
class SceneGraph;
class TerrainObject;
class ShadingEnvironment;
class Viewport;
struct RenderPlugInterface;

class WorldRenderInterface {
public:
	using Handle = unsigned;

	// Package types of the records addressed to the render world itself.
	enum : unsigned { CREATE = 0, DESTROY = 1 };

	// The CREATE and DESTROY record: whom it is for, the kind of render-side
	// object and (CREATE) the object, built on the main thread.
	struct ObjectManagementPackage {
		RenderStatePackageHeader header;
		uint32_t type;
		void* user_data;
	};
	static_assert(sizeof(ObjectManagementPackage) == 24 && alignof(ObjectManagementPackage) == 8);

	// The kind of the bare render-side object that stands in for kinds whose
	// render-side class is not part of this program yet: such objects still get
	// a slot, so their handles live and die on the render side like any other.
	static constexpr uint32_t PLACEHOLDER_TYPE = 0xFFFFFFFEu;

	// A disabled interface hands out handles but never builds or queues anything.
	WorldRenderInterface(Allocator& a, bool enabled);
	~WorldRenderInterface();

	// The interface renders only while the render interface does too, and a
	// later enabling of the render interface does not enable it again.
	void set_render_interface(RenderInterface* ri);
	RenderInterface* render_interface() { return _ri; }
	bool rendering() const { return _enabled; }

	StateReflectionStream* srs() { return _sri.srs; }
	// What the state written since the render thread last took it may come
	// to: scripts may not draw past it, and a world update hands the state
	// over well before it, rendered or not, so that a stream never nears its 4 GiB
	// and a world that is never rendered does not grow without end.
	static constexpr uint64_t MAX_PENDING_BYTES = 64ull << 20;
	// What a world that is not rendered hands over past, at its update and at
	// the end of the frame: half the limit, so that state scripts write, which
	// never passes the limit itself, moves on too, and the next frame's
	// drawing has room again.
	static constexpr uint64_t HAND_OVER_BYTES = MAX_PENDING_BYTES / 2;
	uint64_t pending_bytes() const;
	// Whether the object was given its handle by this interface: handles of
	// another world's interface name other objects on the render side.
	bool assigned(const RenderStateObject& o) const { return o.sri == &_sri; }
	void set_srs(StateReflectionStream* srs) { _sri.srs = srs; }
	void set_resource_tag(IdString64 tag) { _resource_tag = tag; }
	IdString64 resource_tag() const { return _resource_tag; }

	// Registration: an object that already has a handle is left alone.
	// A line drawer's render side draws the lines dispatched to it over the
	// world's view.
	void create(LineObjectDrawer& drawer);
	void create(SceneGraph& scene_graph);
	void create(Camera& camera);
	void create(Light& light);
	// Every material clone (meshes', lights', shading environments') is a
	// render-side material of its own.
	void create(Material& material);
	// The mesh takes its handle first, then each of its materials in order;
	// the materials' CREATE records precede the mesh's, so the render world
	// finds them when it resolves the mesh's batches.
	void create(MeshObject& mesh);
	void create(Viewport& viewport);
	// Builds the render-side half of a bound environment; an unbound one gets a handle only.
	void create(ShadingEnvironment& se);
	// A GUI's material copies are registered before it, by its GUI world.
	void create(Gui& gui);
	// The render side takes over the particle world's results block.
	void create(ParticleWorld& pw);
	// The unit's meshes, registered before, that the LOD object's steps name.
	void create(LODObject& lod, Vector<MeshObject*>& meshes);
	// Only a terrain that is viewport visible or a shadow caster gets a render side.
	void create(TerrainObject& terrain);
	// Calls the plug's create function (which must be set) on this thread.
	void create(RenderPlugInterface& plug, void* user_data);
	// Kinds without a render-side class here yet (see PLACEHOLDER_TYPE).
	void create(RenderStateObject& o);
	// The object may be deleted right after; the record carries only its handle.
	// Nothing is queued while the interface is disabled or has no stream.
	void destroy(RenderStateObject& o);
	// The mesh's materials in order, then the mesh.
	void destroy(MeshObject& mesh);

	// Render thread, once the object of `handle` is gone.
	void release_rso_handle(Handle handle);

	// Objects registered and not yet unregistered, counted on the main thread.
	unsigned num_registered() const { return _num_registered; }

	WorldRenderInterface(const WorldRenderInterface&) = delete;
	WorldRenderInterface& operator=(const WorldRenderInterface&) = delete;

private:
	// Render-side objects are built only for a render world, which a render
	// interface runs: without one (a world driven alone) handles are given and
	// nothing is built or queued.
	bool builds() const { return _enabled && _ri != nullptr; }
	// Gives the object its handle and stream interface; true when a
	// render-side object is to be built and queued.
	bool assign(RenderStateObject& o);
	void queue_create(const RenderStateObject& o, uint32_t type, void* render_object);
	Handle new_rso_handle();
	// The current stream's object allocator: the render world's.
	Allocator& allocator();

	RenderInterface* _ri;
	bool _enabled;
	StateReflectionInterface _sri;
	Handle _rso_handle;
	Array<Handle> _free_rso_handles;
	CriticalSection _free_rso_cs;
	IdString64 _resource_tag;
	unsigned _num_registered;
};

}  // namespace kelvaron
