/*
 * Builds a small level from text or by formula, bakes it tile by tile with Recast and serialises
 * the result as a navigation mesh set or a tile cache. Both writers start with prepare, which
 * converts the level to Detour's axes and lays out the tile grid, and then run compact_tile for
 * each grid cell; the mesh set goes on to polygons, the tile cache to heightfield layers. Sizes
 * and offsets not yet known are written as zeros and patched with set_u32 once the data behind
 * them is in place. The fault settings replace single header fields while the data itself stays
 * whole.
 */
#include "tools/datagen/rozu_writer.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <sstream>

namespace datagen {

namespace rozu_writer_internal {

constexpr int32_t GAME_DATA_VERSION = 1;
constexpr int32_t TILE_SET_VERSION = 1;
constexpr int32_t OFF_MESH_VERSION = 1;
// Used for the contours of mesh_tile and also written into the tile cache's parameters, so both
// kinds of resource describe the same simplification.
constexpr float MAX_SIMPLIFICATION_ERROR = 1.3f;

// Engine (x, y, z) to Detour (-x, z, y), written out here rather than shared
// with the engine so that the two sides check each other.
void detour_point(const float* engine, float* out)
{
	// Swapping two axes and negating one is a rotation, so triangles keep their winding and the
	// side they face. For example (1, 2, 3) becomes (-1, 3, 2).
	out[0] = -engine[0];
	out[1] = engine[2];
	out[2] = engine[1];
}

// Takes the cross product of the two edges at a and swaps b and c when it points away from
// outward. The winding matters because Recast judges a triangle walkable by its normal. Vertices
// are appended anew for each triangle, never shared, and the pointers must not point into
// level.vertices, which may reallocate during the insert.
void add_triangle(NavLevel& level, const float* a, const float* b, const float* c, const float* outward)
{
	float e0[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
	float e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
	float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
	bool flip = n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] < 0.0f;
	int base = int(level.vertices.size() / 3);
	for (const float* v : {a, flip ? c : b, flip ? b : c})
		level.vertices.insert(level.vertices.end(), v, v + 3);
	level.triangles.insert(level.triangles.end(), {base, base + 1, base + 2});
}

// Splits the quad along a-c, so the corners must be given in order around the edge; a crossed
// order would make the two triangles overlap.
void add_quad(NavLevel& level, const float* a, const float* b, const float* c, const float* d, const float* outward)
{
	add_triangle(level, a, b, c, outward);
	add_triangle(level, a, c, d, outward);
}

void add_box(NavLevel& level, const float* lo, const float* hi)
{
	// The bits of i choose the high side on x, y and z: corner 5 (binary 101) is high x, low y,
	// high z.
	auto corner = [&](int i, float* out) {
		out[0] = (i & 1) ? hi[0] : lo[0];
		out[1] = (i & 2) ? hi[1] : lo[1];
		out[2] = (i & 4) ? hi[2] : lo[2];
	};
	// Each face: its four corners in order around it and its outward normal.
	const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
	const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
	for (int f = 0; f < 6; ++f) {
		float c[4][3];
		for (int k = 0; k < 4; ++k)
			corner(faces[f][k], c[k]);
		add_quad(level, c[0], c[1], c[2], c[3], normals[f]);
	}
	// The top is flat, so both heights of the surface are the same; min and max keep the
	// rectangle's sides in the order that Surface promises.
	level.surfaces.push_back({std::min(lo[0], hi[0]), std::min(lo[1], hi[1]), std::max(lo[0], hi[0]),
	                          std::max(lo[1], hi[1]), std::max(lo[2], hi[2]), std::max(lo[2], hi[2])});
}

// The level's triangles in Detour's axes, its bounds and its tile grid.
struct Bake {
	std::vector<float> vertices;
	std::vector<int> triangles;
	// Six floats per link, start then end, in step with link_radii; the number of radii serves as
	// the link count.
	std::vector<float> link_vertices;
	std::vector<float> link_radii;
	float bmin[3];
	float bmax[3];
	// Counted along Detour's x and z, so tiles_y runs along the engine's y.
	int tiles_x = 0;
	int tiles_y = 0;
	float tile_size = 0.0f;
};

Bake prepare(const NavLevel& level, const NavBakeSettings& s)
{
	Bake b;
	b.vertices.resize(level.vertices.size());
	for (size_t i = 0; i + 2 < level.vertices.size(); i += 3)
		detour_point(&level.vertices[i], &b.vertices[i]);
	b.triangles = level.triangles;
	for (const NavLevel::Link& l : level.links) {
		float v[6];
		detour_point(l.from, v);
		detour_point(l.to, v + 3);
		b.link_vertices.insert(b.link_vertices.end(), v, v + 6);
		b.link_radii.push_back(l.radius);
	}
	// The bounds come from the triangles alone, so a link does not widen the grid. The level needs
	// at least one vertex, because rcCalcBounds starts from the first.
	rcCalcBounds(b.vertices.data(), int(b.vertices.size() / 3), b.bmin, b.bmax);
	b.tile_size = s.tile_cells * s.cell_size;
	// Rounded up so that a partly covered last tile is baked too: with 16 cells of 0.25 a tile is
	// 4 wide, and a level 10 wide gets 3 tiles.
	b.tiles_x = int(std::ceil((b.bmax[0] - b.bmin[0]) / b.tile_size));
	b.tiles_y = int(std::ceil((b.bmax[2] - b.bmin[2]) / b.tile_size));
	return b;
}

// The agent's sizes in voxels: height and climb in steps of cell_height, radius and border in
// steps of cell_size.
struct Cells {
	int walkable_height;
	int walkable_climb;
	int walkable_radius;
	int border;
};

// Rounds towards the stricter result, height and radius up and climb down, so the mesh never
// promises more room than the agent has. The default settings give height 20, climb 4, radius 2
// and border 5.
Cells cells(const NavBakeSettings& s)
{
	Cells c;
	c.walkable_height = int(std::ceil(s.agent_height / s.cell_height));
	c.walkable_climb = int(std::floor(s.agent_climb / s.cell_height));
	c.walkable_radius = int(std::ceil(s.agent_radius / s.cell_size));
	c.border = c.walkable_radius + 3;
	return c;
}

// The eroded compact heightfield of tile (tx, ty) with its border; null when
// Recast fails.
rcCompactHeightfield* compact_tile(rcContext& ctx, const Bake& b, const NavBakeSettings& s, int tx, int ty)
{
	Cells c = cells(s);
	int size = s.tile_cells + 2 * c.border;
	// Widens the tile by the border on both ground axes, so that erosion and region building at
	// its edge see the neighbouring geometry. By default a tile of 4 grows by 1.25 on each side to
	// 6.5, which is the 26 cells of size.
	float tbmin[3] = {b.bmin[0] + tx * b.tile_size - c.border * s.cell_size, b.bmin[1],
	                  b.bmin[2] + ty * b.tile_size - c.border * s.cell_size};
	float tbmax[3] = {b.bmin[0] + (tx + 1) * b.tile_size + c.border * s.cell_size, b.bmax[1],
	                  b.bmin[2] + (ty + 1) * b.tile_size + c.border * s.cell_size};
	rcHeightfield* hf = rcAllocHeightfield();
	rcCompactHeightfield* chf = nullptr;
	// Only the triangles over the tile: large generated levels have thousands.
	std::vector<int> tris;
	for (size_t t = 0; t + 2 < b.triangles.size(); t += 3) {
		// Bounding rectangle on the ground plane: index 0 is Detour's x and index 1 its z, hence
		// v[2] here and tbmin[2] in the test below.
		float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
		for (int k = 0; k < 3; ++k) {
			const float* v = &b.vertices[3 * b.triangles[t + k]];
			lo[0] = std::min(lo[0], v[0]);
			hi[0] = std::max(hi[0], v[0]);
			lo[1] = std::min(lo[1], v[2]);
			hi[1] = std::max(hi[1], v[2]);
		}
		if (hi[0] >= tbmin[0] && lo[0] <= tbmax[0] && hi[1] >= tbmin[2] && lo[1] <= tbmax[2])
			tris.insert(tris.end(), b.triangles.begin() + t, b.triangles.begin() + t + 3);
	}
	int nt = int(tris.size() / 3);
	// Must start at zero, the null area, because rcMarkWalkableTriangles sets the triangles within
	// the slope limit and leaves the others untouched.
	std::vector<unsigned char> areas(nt, 0);
	bool ok = hf && rcCreateHeightfield(&ctx, *hf, size, size, tbmin, tbmax, s.cell_size, s.cell_height);
	if (ok) {
		rcMarkWalkableTriangles(&ctx, s.max_slope_degrees, b.vertices.data(), int(b.vertices.size() / 3), tris.data(),
		                        nt, areas.data());
		ok = rcRasterizeTriangles(&ctx, b.vertices.data(), int(b.vertices.size() / 3), tris.data(), areas.data(), nt,
		                          *hf, c.walkable_climb);
	}
	if (ok) {
		// This filter can make a span walkable that the ledge filter would reject, so it has to
		// run before it.
		rcFilterLowHangingWalkableObstacles(&ctx, c.walkable_climb, *hf);
		rcFilterLedgeSpans(&ctx, c.walkable_height, c.walkable_climb, *hf);
		rcFilterWalkableLowHeightSpans(&ctx, c.walkable_height, *hf);
		chf = rcAllocCompactHeightfield();
		ok = chf && rcBuildCompactHeightfield(&ctx, c.walkable_height, c.walkable_climb, *hf, *chf) &&
		     rcErodeWalkableArea(&ctx, c.walkable_radius, *chf);
	}
	// The heightfield is no longer needed once the compact one is built, so it is freed on success
	// and failure alike; the compact one passes to the caller, who must free it.
	rcFreeHeightField(hf);
	if (!ok) {
		rcFreeCompactHeightfield(chf);
		return nullptr;
	}
	return chf;
}

// One Detour mesh tile of (tx, ty), empty when the tile has no polygon.
Bytes mesh_tile(rcContext& ctx, const Bake& b, const NavBakeSettings& s, int tx, int ty)
{
	Bytes out;
	rcCompactHeightfield* chf = compact_tile(ctx, b, s, tx, ty);
	if (!chf)
		return out;
	Cells c = cells(s);
	rcContourSet* cset = rcAllocContourSet();
	rcPolyMesh* pmesh = rcAllocPolyMesh();
	rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
	// Each stage reads the output of the one before, and the chain stops at the first failure.
	// Region building is told the border so that its cells stay out of the polygons. Edge length
	// is given in cells, 12 / 0.25 = 48 by default, while the detail sampling distance is in world
	// units.
	bool ok = rcBuildDistanceField(&ctx, *chf) && rcBuildRegions(&ctx, *chf, c.border, 16, 100) &&
	          rcBuildContours(&ctx, *chf, MAX_SIMPLIFICATION_ERROR, int(12.0f / s.cell_size), *cset) &&
	          rcBuildPolyMesh(&ctx, *cset, DT_VERTS_PER_POLYGON, *pmesh) &&
	          rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, s.cell_size * 6.0f, s.cell_height, *dmesh);
	if (ok && pmesh->npolys > 0) {
		for (int i = 0; i < pmesh->npolys; ++i) {
			// The flag has to be taken from the area before the next step resets that area to 0.
			pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;
			if (pmesh->areas[i] == RC_WALKABLE_AREA)
				pmesh->areas[i] = 0;
		}
		// Every tile is offered all links; dtCreateNavMeshData stores those that start within it.
		// Direction 0 makes them one-way. These arrays must outlive that call, since p holds bare
		// pointers to them.
		size_t nlinks = b.link_radii.size();
		std::vector<unsigned short> link_flags(nlinks, 1);
		std::vector<unsigned char> link_areas(nlinks, 0), link_dirs(nlinks, 0);
		std::vector<unsigned int> link_ids(nlinks);
		for (size_t i = 0; i < nlinks; ++i)
			link_ids[i] = unsigned(1000 + i);
		dtNavMeshCreateParams p;
		memset(&p, 0, sizeof p);
		p.verts = pmesh->verts;
		p.vertCount = pmesh->nverts;
		p.polys = pmesh->polys;
		p.polyAreas = pmesh->areas;
		p.polyFlags = pmesh->flags;
		p.polyCount = pmesh->npolys;
		p.nvp = pmesh->nvp;
		p.detailMeshes = dmesh->meshes;
		p.detailVerts = dmesh->verts;
		p.detailVertsCount = dmesh->nverts;
		p.detailTris = dmesh->tris;
		p.detailTriCount = dmesh->ntris;
		p.offMeshConVerts = b.link_vertices.data();
		p.offMeshConRad = b.link_radii.data();
		p.offMeshConFlags = link_flags.data();
		p.offMeshConAreas = link_areas.data();
		p.offMeshConDir = link_dirs.data();
		p.offMeshConUserID = link_ids.data();
		p.offMeshConCount = int(nlinks);
		p.tileX = tx;
		p.tileY = ty;
		p.tileLayer = 0;
		// The mesh's vertices are stored as cell steps from its own minimum, so its bounds are
		// passed on, not the widened ones of the heightfield.
		memcpy(p.bmin, pmesh->bmin, sizeof p.bmin);
		memcpy(p.bmax, pmesh->bmax, sizeof p.bmax);
		p.walkableHeight = s.agent_height;
		p.walkableRadius = s.agent_radius;
		p.walkableClimb = s.agent_climb;
		p.cs = s.cell_size;
		p.ch = s.cell_height;
		p.buildBvTree = true;
		unsigned char* data = nullptr;
		int size = 0;
		if (dtCreateNavMeshData(&p, &data, &size)) {
			// Copied out because Detour allocated the block and it must go back through dtFree. If
			// creation fails, out stays empty, just as for a tile without polygons.
			out.assign(data, data + size);
			dtFree(data);
		}
	}
	rcFreePolyMeshDetail(dmesh);
	rcFreePolyMesh(pmesh);
	rcFreeContourSet(cset);
	rcFreeCompactHeightfield(chf);
	return out;
}

// Smallest power of two not below v: 9 gives 16, 16 stays 16, and anything up to 1 gives 1.
int next_pow2(int v)
{
	int p = 1;
	while (p < v)
		p <<= 1;
	return p;
}

// Logarithm rounded up, exact for the powers of two passed here: 256 gives 8.
int ilog2(int v)
{
	int r = 0;
	while ((1 << r) < v)
		++r;
	return r;
}

// Takes 64 bits so that counts, sizes and fault values pass without casts at the call; the low 32
// bits are written.
void put_i32(Bytes& out, int64_t v) { put_u32(out, static_cast<uint32_t>(v)); }

void put_mesh_params(Bytes& out, const Bake& b, int max_tiles, int max_polys)
{
	for (float f : b.bmin)
		put_f32(out, f);
	put_f32(out, b.tile_size);
	put_f32(out, b.tile_size);
	put_i32(out, max_tiles);
	put_i32(out, max_polys);
}

// Overwrites four bytes already written, low byte first; it does not grow the buffer, so at + 4
// must not exceed its size.
void set_u32(Bytes& out, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void pad4(Bytes& out)
{
	while (out.size() % 4)
		out.push_back(0);
}

}  // namespace rozu_writer_internal

using namespace rozu_writer_internal;

// Appends to out without clearing it, so after a failure the shapes of the earlier lines remain
// there. Blank and comment lines are skipped but still counted for the message.
bool parse_nav_level(std::string_view text, NavLevel& out, std::string& error)
{
	std::istringstream in{std::string(text)};
	std::string line;
	int number = 0;
	while (std::getline(in, line)) {
		++number;
		size_t hash = line.find('#');
		if (hash != std::string::npos)
			line.resize(hash);
		std::istringstream words(line);
		std::string kind;
		if (!(words >> kind))
			continue;
		float v[7];
		int wanted = kind == "box" || kind == "ramp" ? 6 : kind == "link" ? 7 : 0;
		int got = 0;
		// The count is tested before reading, so a surplus number stays in the stream and is
		// caught by the read into rest below.
		while (got < wanted && words >> v[got])
			++got;
		std::string rest;
		if (wanted == 0 || got != wanted || (words >> rest)) {
			error = "line " + std::to_string(number) + ": expected box, ramp or link with its numbers";
			return false;
		}
		if (kind == "box") {
			add_box(out, v, v + 3);
		} else if (kind == "ramp") {
			// The numbers are x0 x1 y0 z0 y1 z1: a and bb form the edge at y0, c and d the edge at
			// y1, which goes around the quad as add_quad needs.
			float a[3] = {v[0], v[2], v[3]}, bb[3] = {v[1], v[2], v[3]}, c[3] = {v[1], v[4], v[5]},
			      d[3] = {v[0], v[4], v[5]};
			const float up[3] = {0, 0, 1};
			add_quad(out, a, bb, c, d, up);
			// When y runs downwards the heights are swapped along with it: "ramp 0 2 5 1 3 0" is
			// stored as y 3 to 5 with height 0 to 1.
			if (v[2] <= v[4])
				out.surfaces.push_back({std::min(v[0], v[1]), v[2], std::max(v[0], v[1]), v[4], v[3], v[5]});
			else
				out.surfaces.push_back({std::min(v[0], v[1]), v[4], std::max(v[0], v[1]), v[2], v[5], v[3]});
		} else {
			out.links.push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6]});
		}
	}
	return true;
}

bool load_sample_nav_level(const std::string& source_root, NavLevel& out, std::string& error)
{
	std::string path = source_root + "/samples/navigation/sample_level.txt";
	std::ifstream file(path);
	if (!file) {
		error = "cannot open " + path;
		return false;
	}
	std::stringstream text;
	text << file.rdbuf();
	return parse_nav_level(text.str(), out, error);
}

NavLevel generated_nav_level(int tiles_x, int tiles_y, float tile_size)
{
	NavLevel level;
	float lo[3] = {0, 0, -0.2f}, hi[3] = {tiles_x * tile_size, tiles_y * tile_size, 0};
	add_box(level, lo, hi);
	// A pillar in every third tile of every third row: paths bend around them.
	for (int y = 1; y < tiles_y; y += 3)
		for (int x = 1; x < tiles_x; x += 3) {
			// Covers the middle 0.4 of the tile and rises from the floor's top at 0 to 3. A level
			// of 4 by 4 tiles gets one pillar, in tile (1, 1).
			float plo[3] = {(x + 0.3f) * tile_size, (y + 0.3f) * tile_size, 0};
			float phi[3] = {(x + 0.7f) * tile_size, (y + 0.7f) * tile_size, 3};
			add_box(level, plo, phi);
		}
	return level;
}

Bytes rozu_navmesh_set(const NavLevel& level, const NavBakeSettings& s, const NavSetFaults& faults)
{
	Bake b = prepare(level, s);
	rcContext ctx(false);
	std::vector<Bytes> tiles;
	for (int ty = 0; ty < b.tiles_y; ++ty)
		for (int tx = 0; tx < b.tiles_x; ++tx) {
			Bytes t = mesh_tile(ctx, b, s, tx, ty);
			if (!t.empty())
				tiles.push_back(std::move(t));
		}
	// Taken from the whole grid, empty tiles included, although those are not written. With 3 by 3
	// tiles that is 16, hence 4 tile bits; 256 polygons take 8 bits, so the reference of slot 2 is
	// 4096 + 512 = 4608.
	int max_tiles = next_pow2(b.tiles_x * b.tiles_y);
	int poly_bits = ilog2(next_pow2(s.max_polys));
	int tile_bits = ilog2(max_tiles);

	Bytes out;
	put_i32(out, faults.magic);
	put_i32(out, GAME_DATA_VERSION);
	// Placeholder for the size at offset 8, patched at the end with the length of the whole
	// resource, header included.
	put_i32(out, 0);
	put_i32(out, faults.num_tiles_field >= 0 ? faults.num_tiles_field : int64_t(tiles.size()));
	put_mesh_params(out, b, max_tiles, s.max_polys);
	for (size_t i = 0; i < tiles.size(); ++i) {
		// Baked as Detour numbers a fresh mesh's tiles: slot i, salt 1.
		uint32_t ref = (1u << (poly_bits + tile_bits)) | (uint32_t(i) << poly_bits);
		put_u32(out, ref);
		put_i32(out, i == 0 && faults.tile_size_field >= 0 ? faults.tile_size_field : int64_t(tiles[i].size()));
		put_bytes(out, tiles[i]);
	}
	set_u32(out, 8, uint32_t(out.size()));
	return out;
}

Bytes rozu_tilecache(const NavLevel& level, const NavBakeSettings& s, const TileCacheFaults& faults)
{
	Bake b = prepare(level, s);
	rcContext ctx(false);
	Cells c = cells(s);
	std::vector<Bytes> layers;
	for (int ty = 0; ty < b.tiles_y; ++ty)
		for (int tx = 0; tx < b.tiles_x; ++tx) {
			rcCompactHeightfield* chf = compact_tile(ctx, b, s, tx, ty);
			if (!chf)
				continue;
			rcHeightfieldLayerSet* lset = rcAllocHeightfieldLayerSet();
			// One grid cell can give several layers, where walkable floors lie above each other;
			// they share tx and ty and differ in i.
			if (lset && rcBuildHeightfieldLayers(&ctx, *chf, c.border, c.walkable_height, *lset)) {
				for (int i = 0; i < lset->nlayers; ++i) {
					const rcHeightfieldLayer& l = lset->layers[i];
					Bytes t;
					// The list is empty for the very first layer alone, so the fault value reaches
					// no other.
					put_i32(t, layers.empty() ? faults.layer_magic : 0x44544C52);
					put_i32(t, 1);
					put_i32(t, tx);
					put_i32(t, ty);
					put_i32(t, i);
					for (float f : l.bmin)
						put_f32(t, f);
					for (float f : l.bmax)
						put_f32(t, f);
					put_u16(t, uint16_t(l.hmin));
					put_u16(t, uint16_t(l.hmax));
					// Stored as single bytes, so a tile may be at most 255 cells wide.
					for (int v : {l.width, l.height, l.minx, l.maxx, l.miny, l.maxy})
						put_u8(t, uint8_t(v));
					// Fills the 54 bytes so far up to the 56 of the layer header.
					put_u16(t, 0);
					size_t cells_n = size_t(l.width) * size_t(l.height);
					put_bytes(t, l.heights, cells_n);
					put_bytes(t, l.areas, cells_n);
					put_bytes(t, l.cons, cells_n);
					layers.push_back(std::move(t));
				}
			}
			rcFreeHeightfieldLayerSet(lset);
			rcFreeCompactHeightfield(chf);
		}
	uint32_t n = uint32_t(layers.size());
	int max_tiles = next_pow2(int(n) * 2);

	Bytes out;
	put_i32(out, faults.game_data_magic);
	put_i32(out, GAME_DATA_VERSION);
	put_i32(out, 0);
	size_t set_start = out.size();
	put_i32(out, faults.tile_set_magic);
	put_i32(out, TILE_SET_VERSION);
	put_i32(out, 0);
	put_mesh_params(out, b, max_tiles, s.max_polys);
	for (float f : b.bmin)
		put_f32(out, f);
	put_f32(out, s.cell_size);
	put_f32(out, s.cell_height);
	put_i32(out, s.tile_cells);
	put_i32(out, s.tile_cells);
	put_f32(out, s.agent_height);
	put_f32(out, s.agent_radius);
	put_f32(out, s.agent_climb);
	put_f32(out, MAX_SIMPLIFICATION_ERROR);
	put_i32(out, max_tiles);
	put_i32(out, s.max_obstacles);
	put_i32(out, s.tile_cells);
	put_i32(out, s.tile_cells);
	put_i32(out, faults.num_tiles_field >= 0 ? faults.num_tiles_field : int64_t(n));
	size_t links_at = out.size();
	// Reserves both tables: the first n entries are patched with offsets in the loop below, the
	// other n stay zero.
	for (uint32_t i = 0; i < 2 * n; ++i)
		put_u32(out, 0);
	size_t data_start = out.size();
	for (uint32_t i = 0; i < n; ++i) {
		// Counted from data_start to the tile's size field. A 16 by 16 layer takes 4 + 56 + 3 *
		// 256 = 828 bytes, so the second tile starts at 828.
		uint32_t offset = uint32_t(out.size() - data_start);
		set_u32(out, links_at + 4 * i, i + 1 == n && faults.jump_link_field >= 0 ? uint32_t(faults.jump_link_field)
		                                                                         : offset);
		put_i32(out, i == 0 && faults.tile_size_field >= 0 ? faults.tile_size_field : int64_t(layers[i].size()));
		put_bytes(out, layers[i]);
		// Keeps the next size field 4-byte aligned; the padding is not part of the size written
		// for the tile.
		pad4(out);
	}
	set_u32(out, set_start + 8, uint32_t(out.size() - set_start));

	size_t off_start = out.size();
	size_t nl = b.link_radii.size();
	put_i32(out, faults.off_mesh_magic);
	put_i32(out, OFF_MESH_VERSION);
	put_i32(out, 0);
	put_i32(out, int64_t(nl));
	// Each ray has twelve floats: the link's start and end, then six zeros.
	for (size_t i = 0; i < nl; ++i)
		for (int k = 0; k < 12; ++k)
			put_f32(out, k < 6 ? b.link_vertices[6 * i + k] : 0.0f);
	for (float f : b.link_vertices)
		put_f32(out, f);
	for (float f : b.link_radii)
		put_f32(out, f);
	// Directions and areas take n bytes each and flags 2n, together 4n, so the ids after them stay
	// 4-byte aligned without padding.
	for (size_t i = 0; i < nl; ++i)
		put_u8(out, 0);
	for (size_t i = 0; i < nl; ++i)
		put_u8(out, 0);
	for (size_t i = 0; i < nl; ++i)
		put_u16(out, 1);
	// The same numbering as in mesh_tile, so a link has one id in both kinds of resource; change
	// them together.
	for (size_t i = 0; i < nl; ++i)
		put_u32(out, uint32_t(1000 + i));
	// Block sizes count from the block's own header, whereas the size at offset 8 covers the whole
	// resource, this block included.
	set_u32(out, off_start + 8, uint32_t(out.size() - off_start));
	set_u32(out, 8, uint32_t(out.size()));
	return out;
}

// Reads the count field behind the 12-byte outer header, at 12 + 28 + 52 + 8 = 100 within the tile
// set block. A resource too short to hold it gives 0, and a count replaced by a fault setting is
// returned as written.
uint32_t rozu_tilecache_tile_count(const Bytes& resource)
{
	uint32_t n = 0;
	if (resource.size() >= 12 + 104)
		memcpy(&n, resource.data() + 12 + 100, 4);
	return n;
}

}  // namespace datagen
