#include "application/particle/particle_world_packages.h"

#include <cstring>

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

// A fixed-size package is built whole, fillers 0, and copied in one go.
template <class T>
void post(RenderPackageStream& rps, Type type, const T& p)
{
	void* to;
	rps.alloc_message(type, &to, sizeof(T), sizeof(T), alignment_of(type));
	memcpy(to, &p, sizeof(T));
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
	CreatePackage p{};
	p.header = prefix;
	p.resource = resource;
	p.tm = tm;
	p.id = id;
	p.name = name;
	post(rps, CREATE, p);
}

void reload(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const ParticleSystemResource* old_resource,
            const ParticleSystemResource* new_resource, IdString64 name)
{
	ReloadPackage p{};
	p.header = prefix;
	p.old_resource = old_resource;
	p.new_resource = new_resource;
	p.name = name;
	post(rps, RELOAD, p);
}

void destroy(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	post(rps, DESTROY, IdPackage{prefix, id});
}

void stop_spawning(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	post(rps, STOP_SPAWNING, IdPackage{prefix, id});
}

void move(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, const Matrix4x4& tm)
{
	MovePackage p;
	p.header = prefix;
	p.id = id;
	p.tm = tm;
	post(rps, MOVE, p);
}

void link(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, int node,
          unsigned scene_graph_handle, const Matrix4x4& local, OrphanedPolicy policy)
{
	LinkPackage p{};
	p.header = prefix;
	p.id = id;
	p.scene_handle = RenderSceneGraph::Handle(node, scene_graph_handle);
	p.local = local;
	p.orphaned_policy = policy;
	post(rps, LINK, p);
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
	post(rps, SET_VARIABLE, SetVariablePackage{prefix, id, index, value});
}

void advance_time(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, float t)
{
	post(rps, ADVANCE_TIME, AdvanceTimePackage{prefix, id, t});
}

void set_collision_plane(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                         unsigned particle, unsigned particle_id, const Vector3& pos, const Vector3& vel,
                         const QueryResult& qr)
{
	SetCollisionPlanePackage p;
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
	post(rps, SET_COLLISION_PLANE, p);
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
