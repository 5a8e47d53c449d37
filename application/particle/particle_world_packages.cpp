/*
 * Appends particle world requests to a render package stream. `write` reserves a zeroed payload
 * and fills in the common header; the writers then set their own fields and copy a variable tail
 * behind them, at the offsets the payload readers use.
 */
#include "application/particle/particle_world_packages.h"

#include <cstring>

namespace kelvaron {
namespace particle_world_packages {

char* write(RenderPackageStream& rps, Type type, unsigned size, const RenderStatePackageHeader& prefix)
{
	void* p;
	rps.alloc_message(type, &p, size, size, alignment_of(type));
	// Zeroing comes first, so fillers and bytes that a writer leaves alone are 0; `size` must
	// cover at least the prefix.
	memset(p, 0, size);
	memcpy(p, &prefix, sizeof(prefix));
	return static_cast<char*>(p);
}

void clone_materials(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned n,
                     const ClonedMaterial* materials)
{
	char* p = write(rps, CLONE_MATERIALS, clone_materials_size(n), prefix);
	CloneMaterialsPackage* cm = reinterpret_cast<CloneMaterialsPackage*>(p);
	cm->id = id;
	cm->num_materials = n;
	// With n = 0 the source may be null, which memcpy does not allow even for 0 bytes.
	if (n)
		memcpy(p + 16, materials, 8ull * n);
}

void set_channel(RenderPackageStream& rps, const RenderStatePackageHeader& prefix, unsigned id, unsigned cloud,
                 unsigned channel, unsigned n, const Vector4I* values)
{
	// For n = 2 this is 80 bytes: the values in 32 to 63, then 16 zeros.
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
	// With n = 0 the payload's 44 bytes are fewer than the padded struct's, so set single fields,
	// not the whole struct.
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
	// Reckoned in 64 bits: 32768 cells need 2^32 + 24 bytes, which 32 bits would wrap to 24.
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
