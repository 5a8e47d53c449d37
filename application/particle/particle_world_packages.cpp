#include "application/particle/particle_world_packages.h"

#include <cstring>
#include <new>

namespace kelvaron {
namespace particle_world_packages {

namespace particle_world_packages_internal {

struct Shape {
	Stream stream;
	unsigned alignment;
};

constexpr Shape SHAPES[NUM_TYPES] = {
    {Stream::CREATE, 8},   {Stream::DESTROY, 8},  {Stream::DESTROY, 4},  {Stream::CREATE, 4},
    {Stream::UPDATE_0, 8}, {Stream::CREATE, 4},   {Stream::CREATE, 4},   {Stream::UPDATE_0, 4},
    {Stream::UPDATE_0, 4}, {Stream::UPDATE_0, 4}, {Stream::UPDATE_0, 16}, {Stream::CREATE, 8},
    {Stream::UPDATE_0, 8},
};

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

using namespace particle_world_packages_internal;

Stream stream_of(Type type) { return SHAPES[type].stream; }
unsigned alignment_of(Type type) { return SHAPES[type].alignment; }

char* write(RenderPackageStream& rps, Type type, unsigned size, const RenderStatePackageHeader& prefix)
{
	void* p;
	rps.alloc_message(type, &p, size, size, alignment_of(type));
	memset(p, 0, size);
	memcpy(p, &prefix, sizeof(prefix));
	return static_cast<char*>(p);
}

void create(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const ParticleSystemResource* resource,
            const Matrix4x4& tm, unsigned id, IdString64 name)
{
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

void reload(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const ParticleSystemResource* old_resource,
            const ParticleSystemResource* new_resource, IdString64 name)
{
	if (!fits<ReloadPackage>(rps, RELOAD)) [[unlikely]]
		return Grow<ReloadPackage, RELOAD, decltype(&reload)>::then<&reload>(rps, prefix, old_resource, new_resource,
		                                                                      name);
	ReloadPackage& p = place<ReloadPackage>(rps, RELOAD);
	p.header = prefix;
	p.old_resource = old_resource;
	p.new_resource = new_resource;
	p.name = name;
}

void destroy(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	if (!fits<IdPackage>(rps, DESTROY)) [[unlikely]]
		return Grow<IdPackage, DESTROY, decltype(&destroy)>::then<&destroy>(rps, prefix, id);
	IdPackage& p = place<IdPackage>(rps, DESTROY);
	p.header = prefix;
	p.id = id;
}

void stop_spawning(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	if (!fits<IdPackage>(rps, STOP_SPAWNING)) [[unlikely]]
		return Grow<IdPackage, STOP_SPAWNING, decltype(&stop_spawning)>::then<&stop_spawning>(rps, prefix, id);
	IdPackage& p = place<IdPackage>(rps, STOP_SPAWNING);
	p.header = prefix;
	p.id = id;
}

void move(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, const Matrix4x4& tm)
{
	if (!fits<MovePackage>(rps, MOVE)) [[unlikely]]
		return Grow<MovePackage, MOVE, decltype(&move)>::then<&move>(rps, prefix, id, tm);
	MovePackage& p = place<MovePackage>(rps, MOVE);
	p.header = prefix;
	p.id = id;
	p.tm = tm;
}

void link(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, int node,
          unsigned scene_graph_handle, const Matrix4x4& local, OrphanedPolicy policy)
{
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

void clone_materials(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned n,
                     const ClonedMaterial* materials)
{
	char* p = write(rps, CLONE_MATERIALS, clone_materials_size(n), prefix);
	CloneMaterialsPackage* cm = reinterpret_cast<CloneMaterialsPackage*>(p);
	cm->id = id;
	cm->num_materials = n;
	if (n)
		memcpy(p + 16, materials, 8ull * n);
}

void set_variable(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned index,
                  const Vector3& value)
{
	if (!fits<SetVariablePackage>(rps, SET_VARIABLE)) [[unlikely]]
		return Grow<SetVariablePackage, SET_VARIABLE, decltype(&set_variable)>::then<&set_variable>(rps, prefix, id,
		                                                                                          index, value);
	SetVariablePackage& p = place<SetVariablePackage>(rps, SET_VARIABLE);
	p.header = prefix;
	p.id = id;
	p.index = index;
	p.value = value;
}

void advance_time(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, float t)
{
	if (!fits<AdvanceTimePackage>(rps, ADVANCE_TIME)) [[unlikely]]
		return Grow<AdvanceTimePackage, ADVANCE_TIME, decltype(&advance_time)>::then<&advance_time>(rps, prefix, id, t);
	AdvanceTimePackage& p = place<AdvanceTimePackage>(rps, ADVANCE_TIME);
	p.header = prefix;
	p.id = id;
	p.t = t;
}

void set_collision_plane(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                         unsigned particle, unsigned particle_id, const Vector3& pos, const Vector3& vel,
                         const QueryResult& qr)
{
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

void set_channel(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                 unsigned channel, unsigned n, const Vector4I* values)
{
	char* p = write(rps, SET_CHANNEL, set_channel_size(n), prefix);
	SetChannelPackage* sc = reinterpret_cast<SetChannelPackage*>(p);
	sc->id = id;
	sc->cloud = cloud;
	sc->n = n;
	sc->channel = channel;
	if (n)
		memcpy(p + 32, values, 16ull * n);
}

void set_mesh_database(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, IdString64 unit,
                       IdString32 mesh, IdString64 material, const MeshObject* mesh_object, unsigned n,
                       const unsigned* material_handles)
{
	char* p = write(rps, SET_MESH_DATABASE, set_mesh_database_size(n), prefix);
	SetMeshDatabasePackage* md = reinterpret_cast<SetMeshDatabasePackage*>(p);
	md->unit = unit;
	md->mesh = mesh;
	md->material = material;
	md->mesh_object = mesh_object;
	md->num_materials = n;
	if (n)
		memcpy(p + 44, material_handles, 4ull * n);
}

void collision_grid(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const CollisionGrid* grid,
                    unsigned cells, const float* heights)
{
	const unsigned size = RenderPackageStream::checked_size(collision_grid_size(cells));
	char* p = write(rps, SET_COLLISION_GRID, size, prefix);
	CollisionGridPackage* g = reinterpret_cast<CollisionGridPackage*>(p);
	g->grid = grid;
	g->cells = cells;
	if (cells)
		memcpy(p + 24, heights, 4ull * cells * cells);
}

}  // namespace particle_world_packages
}  // namespace kelvaron
