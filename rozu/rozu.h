#pragma once
// Navigation mesh sets: a baked, tiled Detour navigation mesh delivered as a
// "rozu" resource, turned into a live dtNavMesh over the resource's own bytes.

#include "rozu/rozu_header.h"

#include <DetourNavMesh.h>

#include <cstdint>

namespace kelvaron {

class Allocator;
class LineObject;
class LineObjectDrawer;
class World;

// The start of a "rozu" resource: the header, the tile count and Detour's mesh
// parameters (44 bytes), then the tiles, each a RozuNavMeshTileHeader followed
// by data_size bytes of one Detour mesh tile.
struct RozuNavMeshSet {
	RozuHeader header;
	int32_t num_tiles;
	dtNavMeshParams params;
};
static_assert(sizeof(RozuNavMeshSet) == 44);

struct RozuNavMeshTileHeader {
	// The reference the tile had when the set was baked: polygon references stay
	// the same between runs.
	uint32_t tile_ref;
	int32_t data_size;
};
static_assert(sizeof(RozuNavMeshTileHeader) == 8);

// Detour links the tiles by writing into their bytes: the set stays loaded, and
// backs one mesh at a time, for as long as the mesh exists.
struct RozuNavMesh {
	RozuNavMesh(Allocator& a, World* w, RozuNavMeshSet& resource);
	~RozuNavMesh();
	// dtNavMesh::init with the set's parameters.
	bool setup();
	// Adds every tile with its baked reference.
	void init();

	Allocator& allocator;
	World* world;
	RozuNavMeshSet& rozu_resource;
	// The world's, and a line object of it; none without a world.
	LineObjectDrawer* line_drawer;
	LineObject* lines = nullptr;
	dtNavMesh detour_navmesh;
};

// A mesh over the set's size bytes, made on a; null, with nothing made, when
// the bytes are not a whole set (every tile's size and contents are checked
// against them) or Detour refuses the parameters.
RozuNavMesh* rozu_navmesh_create(Allocator& a, World* w, void* resource, uint32_t size);
void rozu_navmesh_init(RozuNavMesh* navmesh);
void rozu_navmesh_destroy(RozuNavMesh* navmesh);
// The world went first, and its line objects with it: the mesh draws nothing
// from now on.
void rozu_navmesh_forget_world(RozuNavMesh* navmesh);
// Draws the whole mesh into the world's debug lines; nothing without a world.
void rozu_navmesh_render(RozuNavMesh* navmesh);
dtNavMesh* rozu_navmesh_navmesh(RozuNavMesh* navmesh);

}  // namespace kelvaron
