/*
 * Turns the bytes of a baked navigation mesh set into a live Detour mesh. Creation checks the
 * whole set, then builds the object and its tile tables; rozu_navmesh_init must follow to add the
 * tiles, and until then the mesh is empty. The object refers to the resource's bytes throughout,
 * so they must outlive it. Debug lines are optional and exist only while there is a world.
 */
#include "rozu/rozu.h"

#include "application/world/world.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "rozu/debug.h"
#include "rozu/navmesh_tile_check.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace rozu_internal {

// Every tile inside the size, each a mesh tile Detour can add without reading
// outside it.
bool set_valid(const unsigned char* p, uint32_t size)
{
	if (!p || size < sizeof(RozuNavMeshSet) || reinterpret_cast<uintptr_t>(p) % 4 != 0)
		return false;
	RozuNavMeshSet set;
	memcpy(&set, p, sizeof set);
	// The parameters are checked before the walk because maxPolys bounds the polygons of each
	// tile. A set with no tiles passes.
	if (set.num_tiles < 0 || !rozu::navmesh_params_valid(set.params))
		return false;
	uint64_t at = sizeof(RozuNavMeshSet);
	for (int32_t i = 0; i < set.num_tiles; ++i) {
		// The offset never exceeds size, so this unsigned subtraction cannot wrap. With one tile
		// of 100 bytes, the offset goes from 44 to 52 after the tile header and to 152 after the
		// data.
		if (size - at < sizeof(RozuNavMeshTileHeader))
			return false;
		RozuNavMeshTileHeader tile;
		memcpy(&tile, p + at, sizeof tile);
		at += sizeof tile;
		if (tile.data_size < 0 || uint64_t(tile.data_size) > size - at)
			return false;
		// The tile check also demands 4-byte alignment, so a tile of 102 bytes followed by another
		// makes the set fail.
		if (!rozu::navmesh_tile_valid(p + at, tile.data_size, set.params.maxPolys))
			return false;
		at += tile.data_size;
	}
	return true;
}

}  // namespace rozu_internal

using namespace rozu_internal;

RozuNavMesh::RozuNavMesh(Allocator& a, World* w, RozuNavMeshSet& resource)
    : allocator(a), world(w), rozu_resource(resource), line_drawer(w ? w->line_object_drawer() : nullptr)
{
	if (line_drawer)
		lines = line_drawer->new_line_object();
}

RozuNavMesh::~RozuNavMesh()
{
	// A line object implies a drawer, since both are set together and rozu_navmesh_forget_world
	// clears both.
	if (lines)
		line_drawer->release_line_object(*lines);
}

bool RozuNavMesh::setup() { return dtStatusSucceed(detour_navmesh.init(&rozu_resource.params)); }

void RozuNavMesh::init()
{
	unsigned char* p = reinterpret_cast<unsigned char*>(&rozu_resource) + sizeof(RozuNavMeshSet);
	for (int32_t i = 0; i < rozu_resource.num_tiles; ++i) {
		RozuNavMeshTileHeader tile;
		memcpy(&tile, p, sizeof tile);
		p += sizeof tile;
		// The flags are 0, without DT_TILE_FREE_DATA, so Detour does not free the bytes when the
		// mesh goes; they stay the resource's. Passing the baked reference asks Detour to put the
		// tile back in its old slot.
		dtStatus res = detour_navmesh.addTile(p, tile.data_size, 0, tile.tile_ref, nullptr);
		KV_ASSERT(dtStatusSucceed(res), "");
		p += tile.data_size;
	}
}

RozuNavMesh* rozu_navmesh_create(Allocator& a, World* w, void* resource, uint32_t size)
{
	if (!set_valid(static_cast<const unsigned char*>(resource), size))
		return nullptr;
	RozuNavMesh* navmesh = a.make_new<RozuNavMesh>(a, w, *static_cast<RozuNavMeshSet*>(resource));
	if (!navmesh)
		return nullptr;
	bool setup_success = navmesh->setup();
	KV_ASSERT(setup_success, "");
	if (!setup_success) {
		// Deleting runs the destructor, which gives back the line object taken in the constructor.
		a.make_delete(navmesh);
		return nullptr;
	}
	return navmesh;
}

void rozu_navmesh_init(RozuNavMesh* navmesh) { navmesh->init(); }

void rozu_navmesh_destroy(RozuNavMesh* navmesh)
{
	// Null is accepted. The allocator is read from the object itself, so callers need not pass the
	// one it was made on.
	if (navmesh)
		navmesh->allocator.make_delete(navmesh);
}

void rozu_navmesh_forget_world(RozuNavMesh* navmesh)
{
	// Must be called before destruction when the world went first, or the destructor would use a
	// drawer that no longer exists.
	navmesh->world = nullptr;
	navmesh->line_drawer = nullptr;
	navmesh->lines = nullptr;
}

void rozu_navmesh_render(RozuNavMesh* navmesh)
{
	// A non-null line object also guarantees the world and drawer dereferenced here.
	if (navmesh->lines)
		rozu_debug_draw_detour_navmesh(navmesh->detour_navmesh, *navmesh->world, *navmesh->line_drawer,
		                               *navmesh->lines, nullptr, 0, 0);
}

dtNavMesh* rozu_navmesh_navmesh(RozuNavMesh* navmesh) { return &navmesh->detour_navmesh; }

}  // namespace kelvaron
