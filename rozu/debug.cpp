/*
 * Turns a Detour navmesh into coloured line segments for debug display. The mode string picks what
 * is drawn, then every tile in use adds its vertices, the detail triangles of its polygons and, in
 * plain mode, its polygon boundaries to a caller's line object. Detour coordinates are converted
 * as each point is added. The outer functions then dispatch the lines to a reflection stream and
 * empty the line object, so it can be reused for the next draw.
 */
#include "rozu/debug.h"

#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/line_object_shapes.h"
#include "rozu/axes.h"

#include <cstring>

namespace kelvaron {

namespace debug_internal {

constexpr float VERTEX_RADIUS = 0.1f;
constexpr int VERTEX_SEGMENTS = 10;
// Squared distance within which a detail edge lies on a polygon edge.
constexpr float ON_EDGE_DISTANCE_SQR = 0.0001f;

enum class Mode { PLAIN, FLAG, NOTHING };

// A null mode counts as "none" and gives the plain drawing. The match is exact, and any other
// string turns drawing off.
Mode mode_of(const char* mode)
{
	if (!mode || strcmp(mode, "none") == 0)
		return Mode::PLAIN;
	if (strcmp(mode, "flag") == 0)
		return Mode::FLAG;
	return Mode::NOTHING;
}

// Squared distance from pt to the line through p and q, on Detour's ground plane.
float distancePtLine2d(const float* pt, const float* p, const float* q)
{
	float pqx = q[0] - p[0];
	float pqz = q[2] - p[2];
	float dx = pt[0] - p[0];
	float dz = pt[2] - p[2];
	float d = pqx * pqx + pqz * pqz;
	float t = pqx * dx + pqz * dz;
	if (d != 0)
		t /= d;
	dx = p[0] + t * pqx - pt[0];
	dz = p[2] + t * pqz - pt[2];
	return dx * dx + dz * dz;
}

// Corner k of a detail triangle: a polygon vertex or one of the detail vertices.
const float* corner(const dtMeshTile& tile, const dtPoly& p, const dtPolyDetail& pd, unsigned char k)
{
	if (k < p.vertCount)
		return &tile.verts[p.verts[k] * 3];
	return &tile.detailVerts[(pd.vertBase + k - p.vertCount) * 3];
}

void segment(LineObject& lines, const float* a, const float* b, uint32_t color)
{
	lines.add(rozu::from_detour(a), rozu::from_detour(b), color);
}

void draw_vertices(const dtMeshTile& tile, LineObject& lines)
{
	for (int i = 0; i < tile.header->vertCount; ++i)
		line_object::circle(lines, rozu_debug::VERTEX_COLOR, rozu::from_detour(&tile.verts[i * 3]), VERTEX_RADIUS,
		                    Vector3{0, 0, 1}, VERTEX_SEGMENTS);
}

void draw_polygon(const dtMeshTile& tile, int i, LineObject& lines, uint32_t color)
{
	const dtPoly& p = tile.polys[i];
	const dtPolyDetail& pd = tile.detailMeshes[i];
	for (int j = 0; j < pd.triCount; ++j) {
		// Each detail triangle takes four bytes: three corner indices and a byte of edge flags.
		const unsigned char* t = &tile.detailTris[(pd.triBase + j) * 4];
		const float* v[3] = {corner(tile, p, pd, t[0]), corner(tile, p, pd, t[1]), corner(tile, p, pd, t[2])};
		segment(lines, v[0], v[1], color);
		segment(lines, v[1], v[2], color);
		segment(lines, v[2], v[0], color);
	}
}

// The detail edges of polygon i that lie on its edge from v0 to v1.
void draw_edge(const dtMeshTile& tile, int i, const float* v0, const float* v1, LineObject& lines, uint32_t color)
{
	const dtPoly& p = tile.polys[i];
	const dtPolyDetail& pd = tile.detailMeshes[i];
	for (int k = 0; k < pd.triCount; ++k) {
		const unsigned char* t = &tile.detailTris[(pd.triBase + k) * 4];
		const float* tv[3] = {corner(tile, p, pd, t[0]), corner(tile, p, pd, t[1]), corner(tile, p, pd, t[2])};
		// The index mp trails m by one corner, so the edges come as 2-0, 0-1 and 1-2, and mp is
		// also the edge's index in the flags.
		for (int m = 0, mp = 2; m < 3; mp = m++) {
			// Flag 0 marks an edge inside the polygon, which can't lie on its boundary.
			if (dtGetDetailTriEdgeFlags(t[3], mp) == 0)
				continue;
			if (distancePtLine2d(tv[mp], v0, v1) < ON_EDGE_DISTANCE_SQR &&
			    distancePtLine2d(tv[m], v0, v1) < ON_EDGE_DISTANCE_SQR)
				segment(lines, tv[mp], tv[m], color);
		}
	}
}

// Line widths do not exist for line objects: the boundaries are plain segments.
void draw_poly_boundaries(LineObject& lines, const dtMeshTile& tile, uint32_t color, bool inner)
{
	for (int i = 0; i < tile.header->polyCount; ++i) {
		const dtPoly& p = tile.polys[i];
		if (p.getType() == DT_POLYTYPE_OFFMESH_CONNECTION)
			continue;
		for (int j = 0, nj = int(p.vertCount); j < nj; ++j) {
			uint32_t c = color;
			if (inner) {
				if (p.neis[j] == 0)
					continue;
				// An edge on the tile's border only has a neighbour if a link was made for it, so
				// the polygon's link list is searched for this edge and the colour shows whether
				// one was found.
				if (p.neis[j] & DT_EXT_LINK) {
					bool con = false;
					for (unsigned k = p.firstLink; k != DT_NULL_LINK; k = tile.links[k].next) {
						if (tile.links[k].edge == j) {
							con = true;
							break;
						}
					}
					c = con ? rozu_debug::CONNECTED_TILE_BOUNDARY_COLOR : rozu_debug::UNCONNECTED_TILE_BOUNDARY_COLOR;
				}
			} else if (p.neis[j] != 0) {
				continue;
			}
			const float* v0 = &tile.verts[p.verts[j] * 3];
			// The modulo joins the last vertex back to the first.
			const float* v1 = &tile.verts[p.verts[(j + 1) % nj] * 3];
			draw_edge(tile, i, v0, v1, lines, c);
		}
	}
}

// Vertices are drawn in both modes, while the flag masks count only in flag mode and the
// boundaries only in plain mode.
void draw_tile(const dtMeshTile& tile, LineObject& lines, Mode mode, short include_flags, short exclude_flags)
{
	draw_vertices(tile, lines);
	for (int i = 0; i < tile.header->polyCount; ++i) {
		const dtPoly& p = tile.polys[i];
		if (p.getType() == DT_POLYTYPE_OFFMESH_CONNECTION)
			continue;
		if (mode == Mode::FLAG) {
			const unsigned short include = static_cast<unsigned short>(include_flags);
			const unsigned short exclude = static_cast<unsigned short>(exclude_flags);
			// One shared include bit is enough, and one exclude bit rules the polygon out. With
			// include 3 and exclude 4, flags 1 are drawn but flags 5 are not. An include mask of 0
			// draws no polygon.
			if ((p.flags & include) && !(p.flags & exclude))
				draw_polygon(tile, i, lines, rozu_debug::FLAGGED_POLYGON_COLOR);
			continue;
		}
		const unsigned char area = p.getArea();
		draw_polygon(tile, i, lines, area == 0 ? rozu_debug::GROUND_POLYGON_COLOR : rozu_debug::duIntToCol(area, 64));
	}
	if (mode == Mode::PLAIN) {
		draw_poly_boundaries(lines, tile, rozu_debug::INNER_BOUNDARY_COLOR, true);
		draw_poly_boundaries(lines, tile, rozu_debug::OUTER_BOUNDARY_COLOR, false);
	}
}

}  // namespace debug_internal

using namespace debug_internal;

namespace rozu_debug {

// Spreads the low six bits of i over the channels, two bits each, giving 63, 126, 189 or 252, so
// no channel is ever 0. For i = 1 and a = 64 the result is 0x403F3F7E. Values that differ only
// above bit 5 get the same colour.
uint32_t duIntToCol(int i, int a)
{
	auto bit = [](int v, int n) { return (v >> n) & 1; };
	const uint32_t r = uint32_t((bit(i, 1) + bit(i, 3) * 2 + 1) * 63) & 0xFF;
	const uint32_t g = uint32_t((bit(i, 2) + bit(i, 4) * 2 + 1) * 63) & 0xFF;
	const uint32_t b = uint32_t((bit(i, 0) + bit(i, 5) * 2 + 1) * 63) & 0xFF;
	return uint32_t(a) << 24 | r << 16 | g << 8 | b;
}

void draw_navmesh(const dtNavMesh& mesh, LineObject& lines, const char* mode, short include_flags, short exclude_flags)
{
	const Mode m = mode_of(mode);
	if (m == Mode::NOTHING)
		return;
	for (int i = 0; i < mesh.getMaxTiles(); ++i) {
		const dtMeshTile* tile = mesh.getTile(i);
		// Tile slots not in use have a null header and are skipped.
		if (tile && tile->header)
			draw_tile(*tile, lines, m, include_flags, exclude_flags);
	}
}

}  // namespace rozu_debug

// Lines already in the object are dispatched along with the navmesh, and the reset then clears
// them all.
void rozu_debug_draw_detour_navmesh(const dtNavMesh& mesh, StateReflectionStream& srs, LineObjectDrawer& line_drawer,
                                    LineObject& lines, const char* mode, short include_flags, short exclude_flags)
{
	rozu_debug::draw_navmesh(mesh, lines, mode, include_flags, exclude_flags);
	line_drawer.dispatch(srs, lines);
	lines.reset();
}

void rozu_debug_draw_detour_navmesh(const dtNavMesh& mesh, World& world, LineObjectDrawer& line_drawer,
                                    LineObject& lines, const char* mode, short include_flags, short exclude_flags)
{
	StateReflectionStream* srs = world.render_interface().srs();
	// Without a stream nothing can be drawn, but the lines are still cleared, so the caller gets
	// an empty object back either way.
	if (!srs) {
		lines.reset();
		return;
	}
	rozu_debug_draw_detour_navmesh(mesh, *srs, line_drawer, lines, mode, include_flags, exclude_flags);
}

}  // namespace kelvaron
