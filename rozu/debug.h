#pragma once
// Navigation meshes drawn as debug lines of their world: each polygon's
// detail triangles as a wireframe coloured by area (or, in the flag drawing,
// only the polygons picked by flags), every vertex as a small circle, and the
// polygon boundaries inside tiles, between tiles and at the mesh's border.

#include <DetourNavMesh.h>

#include <cstdint>

namespace kelvaron {

class LineObject;
class LineObjectDrawer;
class StateReflectionStream;
class World;

namespace rozu_debug {

constexpr uint32_t VERTEX_COLOR = 0xC4000000;
constexpr uint32_t GROUND_POLYGON_COLOR = 0x4000C0FF;
constexpr uint32_t FLAGGED_POLYGON_COLOR = 0x40FF0000;
constexpr uint32_t INNER_BOUNDARY_COLOR = 0x20003040;
constexpr uint32_t CONNECTED_TILE_BOUNDARY_COLOR = 0x30FFFFFF;
constexpr uint32_t UNCONNECTED_TILE_BOUNDARY_COLOR = 0x30000000;
constexpr uint32_t OUTER_BOUNDARY_COLOR = 0xDC003040;

// The colour of area i with alpha a: two bits of i for each of red, green and blue.
uint32_t duIntToCol(int i, int a);

// Appends the drawing of every tile: a null mode or "none" is the plain
// drawing, "flag" the polygons whose flags share a bit with include_flags and
// none with exclude_flags; any other mode draws nothing.
void draw_navmesh(const dtNavMesh& mesh, LineObject& lines, const char* mode, short include_flags,
                  short exclude_flags);

}  // namespace rozu_debug

// Draws the mesh into lines, dispatches them to the world's render side and
// empties lines for the next drawing.
void rozu_debug_draw_detour_navmesh(const dtNavMesh& mesh, World& world, LineObjectDrawer& line_drawer,
                                    LineObject& lines, const char* mode, short include_flags, short exclude_flags);
// The same into a state reflection stream of one's own.
void rozu_debug_draw_detour_navmesh(const dtNavMesh& mesh, StateReflectionStream& srs, LineObjectDrawer& line_drawer,
                                    LineObject& lines, const char* mode, short include_flags, short exclude_flags);

}  // namespace kelvaron
