#pragma once
// The packages by which the game-side particle world asks its render-side
// twin for everything: each request is one message of the world's state
// reflection stream, on the stream that orders it right (creations and
// material copies before anything that names them, reloads and destructions
// after the frame's updates). Payloads start with the render state header and
// have fixed layouts; every filler byte is written as 0.

#include "application/particle/collision.h"
#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/render_object.h"
#include "engine/scene/render_scene_graph.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4i.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace kelvaron {

class MeshObject;
struct ParticleSystemResource;

namespace particle_world_packages {

enum Type : unsigned {
	CREATE = 0,
	RELOAD = 1,
	DESTROY = 2,
	MOVE = 3,
	LINK = 4,
	CLONE_MATERIALS = 5,
	STOP_SPAWNING = 6,
	SET_VARIABLE = 7,
	ADVANCE_TIME = 8,
	SET_COLLISION_PLANE = 9,
	SET_CHANNEL = 10,
	SET_MESH_DATABASE = 11,
	// The ground heights the game thread sampled for a system's grid, which
	// the render side writes into the grid when the system still owns it.
	SET_COLLISION_GRID = 12,
	NUM_TYPES = 13,
};

// What a linked effect does when its node's graph goes away.
enum OrphanedPolicy : unsigned { DESTROY_ORPHAN = 0, STOP_SPAWNING_ORPHAN = 1, UNLINK_ORPHAN = 2 };

// Which of the world's streams a package goes to.
enum class Stream { CREATE, UPDATE_0, DESTROY };

struct CreatePackage {
	RenderStatePackageHeader header;
	const ParticleSystemResource* resource;
	Matrix4x4 tm;
	unsigned id;
	unsigned filler;
	IdString64 name;
};

struct ReloadPackage {
	RenderStatePackageHeader header;
	const ParticleSystemResource* old_resource;
	const ParticleSystemResource* new_resource;
	IdString64 name;
};

// DESTROY and STOP_SPAWNING.
struct IdPackage {
	RenderStatePackageHeader header;
	unsigned id;
};

struct MovePackage {
	RenderStatePackageHeader header;
	unsigned id;
	Matrix4x4 tm;
};

struct LinkPackage {
	RenderStatePackageHeader header;
	unsigned id;
	unsigned filler;
	// The render world fills in the graph pointer before the package is handed on.
	RenderSceneGraph::Handle scene_handle;
	Matrix4x4 local;
	unsigned orphaned_policy;
	unsigned filler2;
};

// Followed by num_materials pairs {name id, render handle of the copy}, in
// ascending name id.
struct CloneMaterialsPackage {
	RenderStatePackageHeader header;
	unsigned id;
	unsigned num_materials;
};
struct ClonedMaterial {
	unsigned name_id;
	unsigned material;
};

struct SetVariablePackage {
	RenderStatePackageHeader header;
	unsigned id;
	unsigned index;
	Vector3 value;
};

struct AdvanceTimePackage {
	RenderStatePackageHeader header;
	unsigned id;
	float t;
};

// The query result travels as bytes: a bool, 3 zero bytes, the normal and the offset.
struct SetCollisionPlanePackage {
	RenderStatePackageHeader header;
	unsigned id;
	unsigned cloud;
	unsigned particle;
	unsigned particle_id;
	Vector3 pos;
	Vector3 vel;
	QueryResult qr;
};

// Followed by n values of 16 bytes from offset 32; the payload is 16 bytes
// longer than that, which carry nothing.
struct alignas(16) SetChannelPackage {
	RenderStatePackageHeader header;
	unsigned id;
	unsigned cloud;
	unsigned n;
	unsigned channel;
	unsigned filler[2];
};

// num_materials render handles follow from offset 44, one per batch range.
struct SetMeshDatabasePackage {
	RenderStatePackageHeader header;
	IdString64 unit;
	IdString32 mesh;
	unsigned filler;
	IdString64 material;
	const MeshObject* mesh_object;
	unsigned num_materials;
};

// cells * cells heights follow from offset 24.
struct CollisionGridPackage {
	RenderStatePackageHeader header;
	const CollisionGrid* grid;
	unsigned cells;
	unsigned filler;
};

static_assert(sizeof(CreatePackage) == 96 && offsetof(CreatePackage, tm) == 16 && offsetof(CreatePackage, id) == 80 &&
              offsetof(CreatePackage, name) == 88);
static_assert(sizeof(ReloadPackage) == 32 && offsetof(ReloadPackage, name) == 24);
static_assert(sizeof(IdPackage) == 12);
static_assert(sizeof(MovePackage) == 76 && offsetof(MovePackage, tm) == 12 && alignof(MovePackage) == 4);
static_assert(sizeof(RenderSceneGraph::Handle) == 16);
static_assert(sizeof(LinkPackage) == 104 && offsetof(LinkPackage, scene_handle) == 16 &&
              offsetof(LinkPackage, local) == 32 && offsetof(LinkPackage, orphaned_policy) == 96);
static_assert(sizeof(CloneMaterialsPackage) == 16 && sizeof(ClonedMaterial) == 8);
static_assert(sizeof(SetVariablePackage) == 28 && offsetof(SetVariablePackage, value) == 16);
static_assert(sizeof(AdvanceTimePackage) == 16);
static_assert(sizeof(QueryResult) == 20 && offsetof(QueryResult, normal) == 4 && offsetof(QueryResult, offset) == 16);
static_assert(sizeof(SetCollisionPlanePackage) == 68 && offsetof(SetCollisionPlanePackage, pos) == 24 &&
              offsetof(SetCollisionPlanePackage, vel) == 36 && offsetof(SetCollisionPlanePackage, qr) == 48);
static_assert(sizeof(SetChannelPackage) == 32 && offsetof(SetChannelPackage, channel) == 20);
static_assert(offsetof(SetMeshDatabasePackage, mesh) == 16 && offsetof(SetMeshDatabasePackage, material) == 24 &&
              offsetof(SetMeshDatabasePackage, mesh_object) == 32 &&
              offsetof(SetMeshDatabasePackage, num_materials) == 40);

// Payload bytes of the variable packages.
constexpr unsigned clone_materials_size(unsigned n) { return 16 + 8 * n; }
constexpr unsigned set_channel_size(unsigned n) { return 48 + 16 * n; }
constexpr unsigned set_mesh_database_size(unsigned n) { return 44 + 4 * n; }
constexpr uint64_t collision_grid_size(unsigned cells) { return 24 + 4ull * cells * cells; }
static_assert(sizeof(CollisionGridPackage) == 24);

namespace particle_world_packages_internal {

struct Shape {
	Stream stream;
	unsigned alignment;
};

inline constexpr Shape SHAPES[NUM_TYPES] = {
    {Stream::CREATE, 8},   {Stream::DESTROY, 8},  {Stream::DESTROY, 4},  {Stream::CREATE, 4},
    {Stream::UPDATE_0, 8}, {Stream::CREATE, 4},   {Stream::CREATE, 4},   {Stream::UPDATE_0, 4},
    {Stream::UPDATE_0, 4}, {Stream::UPDATE_0, 4}, {Stream::UPDATE_0, 16}, {Stream::CREATE, 8},
    {Stream::UPDATE_0, 8},
};

}  // namespace particle_world_packages_internal

// The stream each package type belongs to, and its payload alignment.
constexpr Stream stream_of(Type type) { return particle_world_packages_internal::SHAPES[type].stream; }
constexpr unsigned alignment_of(Type type) { return particle_world_packages_internal::SHAPES[type].alignment; }

namespace particle_world_packages_internal {

// The stream's end after a package of `size` payload bytes at `alignment`,
// reckoned as the stream reckons it.
inline uint64_t end_after(const RenderPackageStream& rps, unsigned size, unsigned alignment)
{
	const unsigned gap = RenderPackageStream::alignment_gap(rps.write_head(), alignment);
	const uint64_t total = 16ull + gap + size;
	return rps.write_head() + total;
}

template <class T>
inline bool fits(const RenderPackageStream& rps, Type type)
{
	return end_after(rps, sizeof(T), alignment_of(type)) <= rps.size();
}

// A writer whose package does not fit grows the stream here, as the stream
// would, and starts again. Out of line, so that the common path calls
// nothing and keeps its fields in registers instead of saving them around a
// call it almost never makes; it is entered with the writer's own arguments
// where they already are.
template <class T, Type TYPE, class Writer>
struct Grow;
template <class T, Type TYPE, class... Args>
struct Grow<T, TYPE, void (*)(RenderPackageStream&, Args...)> {
	template <void (*WRITER)(RenderPackageStream&, Args...)>
	[[gnu::noinline]] static void then(RenderPackageStream& rps, Args... args)
	{
		rps.resize(RenderPackageStream::checked_size(end_after(rps, sizeof(T), alignment_of(TYPE))));
		WRITER(rps, args...);
	}
};

// The payload of a fixed-size package, made in the stream at its alignment,
// its bytes as the stream left them: the writers fill in every field and
// filler where it lies, instead of building the package aside and copying it.
template <class T>
T& place(RenderPackageStream& rps, Type type)
{
	void* to;
	rps.alloc_message(type, &to, sizeof(T), sizeof(T), alignment_of(type));
	return *new (to) T;
}

}  // namespace particle_world_packages_internal

// Appends a package of `type` whose payload is `size` bytes at the type's
// alignment, every payload byte 0 and the prefix filled in; returns the payload.
char* write(RenderPackageStream& rps, Type type, unsigned size, const RenderStatePackageHeader& prefix);

// The typed writers: each appends one whole package to `rps`. Those of the
// fixed-size packages are inline, for a frame writes one for each effect it
// moves or sets, and a call would cost as much as the framing does.
inline void create(RenderPackageStream& rps, const RenderStatePackageHeader& prefix,
                   const ParticleSystemResource* resource, const Matrix4x4& tm, unsigned id, IdString64 name)
{
	using namespace particle_world_packages_internal;
	if (!fits<CreatePackage>(rps, CREATE)) [[unlikely]]
		return Grow<CreatePackage, CREATE, decltype(&create)>::then<&create>(rps, prefix, resource, tm, id, name);
	CreatePackage& p = place<CreatePackage>(rps, CREATE);
	p.header = prefix;
	p.resource = resource;
	p.tm = tm;
	p.id = id;
	p.filler = 0;
	p.name = name;
}

inline void reload(RenderPackageStream& rps, const RenderStatePackageHeader& prefix,
                   const ParticleSystemResource* old_resource, const ParticleSystemResource* new_resource,
                   IdString64 name)
{
	using namespace particle_world_packages_internal;
	if (!fits<ReloadPackage>(rps, RELOAD)) [[unlikely]]
		return Grow<ReloadPackage, RELOAD, decltype(&reload)>::then<&reload>(rps, prefix, old_resource, new_resource,
		                                                                   name);
	ReloadPackage& p = place<ReloadPackage>(rps, RELOAD);
	p.header = prefix;
	p.old_resource = old_resource;
	p.new_resource = new_resource;
	p.name = name;
}

inline void destroy(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	using namespace particle_world_packages_internal;
	if (!fits<IdPackage>(rps, DESTROY)) [[unlikely]]
		return Grow<IdPackage, DESTROY, decltype(&destroy)>::then<&destroy>(rps, prefix, id);
	IdPackage& p = place<IdPackage>(rps, DESTROY);
	p.header = prefix;
	p.id = id;
}

inline void stop_spawning(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	using namespace particle_world_packages_internal;
	if (!fits<IdPackage>(rps, STOP_SPAWNING)) [[unlikely]]
		return Grow<IdPackage, STOP_SPAWNING, decltype(&stop_spawning)>::then<&stop_spawning>(rps, prefix, id);
	IdPackage& p = place<IdPackage>(rps, STOP_SPAWNING);
	p.header = prefix;
	p.id = id;
}

inline void move(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, const Matrix4x4& tm)
{
	using namespace particle_world_packages_internal;
	if (!fits<MovePackage>(rps, MOVE)) [[unlikely]]
		return Grow<MovePackage, MOVE, decltype(&move)>::then<&move>(rps, prefix, id, tm);
	MovePackage& p = place<MovePackage>(rps, MOVE);
	p.header = prefix;
	p.id = id;
	p.tm = tm;
}

inline void link(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, int node,
                 unsigned scene_graph_handle, const Matrix4x4& local, OrphanedPolicy policy)
{
	using namespace particle_world_packages_internal;
	if (!fits<LinkPackage>(rps, LINK)) [[unlikely]]
		return Grow<LinkPackage, LINK, decltype(&link)>::then<&link>(rps, prefix, id, node, scene_graph_handle, local,
		                                                           policy);
	LinkPackage& p = place<LinkPackage>(rps, LINK);
	p.header = prefix;
	p.id = id;
	p.scene_handle = RenderSceneGraph::Handle(node, scene_graph_handle);
	p.local = local;
	p.orphaned_policy = policy;
	p.filler = 0;
	p.filler2 = 0;
}

inline void set_variable(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned index,
                         const Vector3& value)
{
	using namespace particle_world_packages_internal;
	if (!fits<SetVariablePackage>(rps, SET_VARIABLE)) [[unlikely]]
		return Grow<SetVariablePackage, SET_VARIABLE, decltype(&set_variable)>::then<&set_variable>(rps, prefix, id,
		                                                                                          index, value);
	SetVariablePackage& p = place<SetVariablePackage>(rps, SET_VARIABLE);
	p.header = prefix;
	p.id = id;
	p.index = index;
	p.value = value;
}

inline void advance_time(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, float t)
{
	using namespace particle_world_packages_internal;
	if (!fits<AdvanceTimePackage>(rps, ADVANCE_TIME)) [[unlikely]]
		return Grow<AdvanceTimePackage, ADVANCE_TIME, decltype(&advance_time)>::then<&advance_time>(rps, prefix, id, t);
	AdvanceTimePackage& p = place<AdvanceTimePackage>(rps, ADVANCE_TIME);
	p.header = prefix;
	p.id = id;
	p.t = t;
}

inline void set_collision_plane(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id,
                                unsigned cloud, unsigned particle, unsigned particle_id, const Vector3& pos,
                                const Vector3& vel, const QueryResult& qr)
{
	using namespace particle_world_packages_internal;
	if (!fits<SetCollisionPlanePackage>(rps, SET_COLLISION_PLANE)) [[unlikely]]
		return Grow<SetCollisionPlanePackage, SET_COLLISION_PLANE, decltype(&set_collision_plane)>::then<
		    &set_collision_plane>(rps, prefix, id, cloud, particle, particle_id, pos, vel, qr);
	SetCollisionPlanePackage& p = place<SetCollisionPlanePackage>(rps, SET_COLLISION_PLANE);
	// The result's padding bytes are zeros too.
	memset(static_cast<void*>(&p), 0, sizeof(p));
	p.header = prefix;
	p.id = id;
	p.cloud = cloud;
	p.particle = particle;
	p.particle_id = particle_id;
	p.pos = pos;
	p.vel = vel;
	p.qr.hit = qr.hit;
	p.qr.normal = qr.normal;
	p.qr.offset = qr.offset;
}

void clone_materials(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned n,
                     const ClonedMaterial* materials);
void set_channel(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                 unsigned channel, unsigned n, const Vector4I* values);
void set_mesh_database(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, IdString64 unit,
                       IdString32 mesh, IdString64 material, const MeshObject* mesh_object, unsigned n,
                       const unsigned* material_handles);
void collision_grid(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const CollisionGrid* grid,
                    unsigned cells, const float* heights);

// The values of a SET_CHANNEL payload, and the handles or pairs behind the
// other variable packages.
inline const Vector4I* channel_values(const SetChannelPackage* p)
{
	return reinterpret_cast<const Vector4I*>(reinterpret_cast<const char*>(p) + 32);
}
inline const ClonedMaterial* cloned_materials(const CloneMaterialsPackage* p)
{
	return reinterpret_cast<const ClonedMaterial*>(reinterpret_cast<const char*>(p) + 16);
}
inline const unsigned* mesh_material_handles(const SetMeshDatabasePackage* p)
{
	return reinterpret_cast<const unsigned*>(reinterpret_cast<const char*>(p) + 44);
}
inline const float* grid_heights(const CollisionGridPackage* p)
{
	return reinterpret_cast<const float*>(reinterpret_cast<const char*>(p) + 24);
}

}  // namespace particle_world_packages

}  // namespace kelvaron
