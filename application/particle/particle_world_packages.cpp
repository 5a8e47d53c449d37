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
};

template <class T>
T* write_fixed(RenderPackageStream& rps, Type type, unsigned size, const RenderStatePackageHeader& prefix)
{
	return reinterpret_cast<T*>(write(rps, type, size, prefix));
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
	CreatePackage* p = write_fixed<CreatePackage>(rps, CREATE, sizeof(CreatePackage), prefix);
	p->resource = resource;
	p->tm = tm;
	p->id = id;
	p->name = name;
}

void reload(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, const ParticleSystemResource* old_resource,
            const ParticleSystemResource* new_resource, IdString64 name)
{
	ReloadPackage* p = write_fixed<ReloadPackage>(rps, RELOAD, sizeof(ReloadPackage), prefix);
	p->old_resource = old_resource;
	p->new_resource = new_resource;
	p->name = name;
}

void destroy(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	write_fixed<IdPackage>(rps, DESTROY, sizeof(IdPackage), prefix)->id = id;
}

void stop_spawning(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id)
{
	write_fixed<IdPackage>(rps, STOP_SPAWNING, sizeof(IdPackage), prefix)->id = id;
}

void move(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, const Matrix4x4& tm)
{
	MovePackage* p = write_fixed<MovePackage>(rps, MOVE, sizeof(MovePackage), prefix);
	p->id = id;
	p->tm = tm;
}

void link(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, int node,
          unsigned scene_graph_handle, const Matrix4x4& local, OrphanedPolicy policy)
{
	LinkPackage* p = write_fixed<LinkPackage>(rps, LINK, sizeof(LinkPackage), prefix);
	p->id = id;
	RenderSceneGraph::Handle h(node, scene_graph_handle);
	RenderPackageStream::copy_into(p->scene_handle, h);
	p->local = local;
	p->orphaned_policy = policy;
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
	SetVariablePackage* p = write_fixed<SetVariablePackage>(rps, SET_VARIABLE, sizeof(SetVariablePackage), prefix);
	p->id = id;
	p->index = index;
	p->value = value;
}

void advance_time(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, float t)
{
	AdvanceTimePackage* p = write_fixed<AdvanceTimePackage>(rps, ADVANCE_TIME, sizeof(AdvanceTimePackage), prefix);
	p->id = id;
	p->t = t;
}

void set_collision_plane(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                         unsigned particle, unsigned particle_id, const Vector3& pos, const Vector3& vel,
                         const QueryResult& qr)
{
	SetCollisionPlanePackage* p =
	    write_fixed<SetCollisionPlanePackage>(rps, SET_COLLISION_PLANE, sizeof(SetCollisionPlanePackage), prefix);
	p->id = id;
	p->cloud = cloud;
	p->particle = particle;
	p->particle_id = particle_id;
	p->pos = pos;
	p->vel = vel;
	// Field by field, so that the result's padding is the package's zeros.
	p->qr.hit = qr.hit;
	p->qr.normal = qr.normal;
	p->qr.offset = qr.offset;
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

}  // namespace particle_world_packages
}  // namespace kelvaron
