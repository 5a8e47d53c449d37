#pragma once
// Detour adds a mesh tile by trusting every count and index in its bytes. Data
// from outside is walked here first: a tile that would make Detour read past
// its bytes, or index past one of its arrays, is refused.

#include <DetourNavMesh.h>

namespace kelvaron::rozu {

// The largest coordinate the navigation layer takes, in metres from the origin.
constexpr float MAX_COORDINATE = 1e6f;
// Finite and within MAX_COORDINATE of the origin.
bool coordinate_valid(float f);

// Each coordinate valid.
bool position_valid(const float* p);
// The largest half-extent of a search box: a search walks every tile the box overlaps.
constexpr float MAX_EXTENT = 1000.0f;
bool extents_valid(const float* e);

// Finite origin and tile sizes, and tile and polygon tables of a size this
// engine bakes (Detour sizes its tables by them).
bool navmesh_params_valid(const dtNavMeshParams& p);

// True when data (size bytes, 4-aligned) is a Detour mesh tile whose arrays fit
// the bytes and whose indices stay inside them, with at most max_polys polygons.
bool navmesh_tile_valid(const unsigned char* data, int size, int max_polys);

}  // namespace kelvaron::rozu
