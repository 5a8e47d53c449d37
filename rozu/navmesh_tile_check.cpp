#include "rozu/navmesh_tile_check.h"

#include <DetourNavMesh.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace kelvaron::rozu {

bool coordinate_valid(float f) { return std::isfinite(f) && std::fabs(f) <= MAX_COORDINATE; }

bool extents_valid(const float* e)
{
	for (int i = 0; i < 3; ++i)
		if (!std::isfinite(e[i]) || std::fabs(e[i]) > MAX_EXTENT)
			return false;
	return true;
}

bool position_valid(const float* p) { return coordinate_valid(p[0]) && coordinate_valid(p[1]) && coordinate_valid(p[2]); }

namespace navmesh_tile_check_internal {

constexpr int64_t MAX_COUNT = 1 << 20;
// Detour sizes its tile table by maxTiles: a set asking for more is not data
// this engine bakes.
constexpr int MAX_TILES = 1 << 16;
constexpr int MAX_POLYS = 1 << 16;

// Detour walks the nearest edge of a polygon by comparing distances: a
// coordinate that is not a number, or so large that its square is not, leaves
// it without an edge and it reads through a null pointer.
bool coordinates_valid(const unsigned char* p, int64_t n)
{
	for (int64_t i = 0; i < n; ++i) {
		float f;
		memcpy(&f, p + 4 * i, 4);
		if (!coordinate_valid(f))
			return false;
	}
	return true;
}

int64_t align4(int64_t n) { return (n + 3) & ~int64_t(3); }

struct Layout {
	const unsigned char* verts;
	const unsigned char* detail_verts;
	const unsigned char* polys;
	const unsigned char* detail_meshes;
	const unsigned char* detail_tris;
	const unsigned char* bv_nodes;
	const unsigned char* off_mesh_cons;
};

// The places of the arrays as Detour lays them out after the header; false
// when a count is negative or huge or the arrays do not fit the bytes.
bool layout(const unsigned char* data, int size, const dtMeshHeader& h, Layout& out)
{
	const int64_t counts[] = {h.polyCount,      h.vertCount,    h.maxLinkCount, h.detailMeshCount, h.detailVertCount,
	                          h.detailTriCount, h.bvNodeCount, h.offMeshConCount};
	for (int64_t c : counts)
		if (c < 0 || c > MAX_COUNT)
			return false;
	int64_t at = align4(sizeof(dtMeshHeader));
	out.verts = data + at;
	at += align4(int64_t(sizeof(float)) * 3 * h.vertCount);
	out.polys = data + at;
	at += align4(int64_t(sizeof(dtPoly)) * h.polyCount);
	at += align4(int64_t(sizeof(dtLink)) * h.maxLinkCount);
	out.detail_meshes = data + at;
	at += align4(int64_t(sizeof(dtPolyDetail)) * h.detailMeshCount);
	out.detail_verts = data + at;
	at += align4(int64_t(sizeof(float)) * 3 * h.detailVertCount);
	out.detail_tris = data + at;
	at += align4(int64_t(4) * h.detailTriCount);
	out.bv_nodes = data + at;
	at += align4(int64_t(sizeof(dtBVNode)) * h.bvNodeCount);
	out.off_mesh_cons = data + at;
	at += align4(int64_t(sizeof(dtOffMeshConnection)) * h.offMeshConCount);
	return at <= size;
}

bool polygon_valid(const dtMeshHeader& h, const Layout& l, int ip)
{
	dtPoly p;
	memcpy(&p, l.polys + sizeof(dtPoly) * ip, sizeof p);
	bool off_mesh = p.getType() == DT_POLYTYPE_OFFMESH_CONNECTION;
	if (off_mesh) {
		if (p.vertCount != 2 || ip < h.offMeshBase || ip - h.offMeshBase >= h.offMeshConCount)
			return false;
	} else if (p.vertCount < 3 || p.vertCount > DT_VERTS_PER_POLYGON || ip >= h.detailMeshCount) {
		return false;
	}
	for (int j = 0; j < p.vertCount; ++j) {
		if (p.verts[j] >= h.vertCount)
			return false;
		unsigned short nei = p.neis[j];
		if (!(nei & DT_EXT_LINK) && nei != 0 && nei - 1 >= h.polyCount)
			return false;
	}
	if (off_mesh)
		return true;
	dtPolyDetail d;
	memcpy(&d, l.detail_meshes + sizeof(dtPolyDetail) * ip, sizeof d);
	if (d.triCount == 0 || int64_t(d.vertBase) + d.vertCount > h.detailVertCount ||
	    int64_t(d.triBase) + d.triCount > h.detailTriCount)
		return false;
	// A point beside the polygon is moved onto its nearest boundary edge:
	// without one, Detour reads through a null pointer.
	bool boundary = false;
	for (int t = 0; t < d.triCount; ++t) {
		const unsigned char* tri = l.detail_tris + 4 * (int64_t(d.triBase) + t);
		for (int k = 0; k < 3; ++k) {
			if (tri[k] >= p.vertCount + d.vertCount)
				return false;
			boundary |= (dtGetDetailTriEdgeFlags(tri[3], k) & DT_DETAIL_EDGE_BOUNDARY) != 0;
		}
	}
	return boundary;
}

}  // namespace navmesh_tile_check_internal

using namespace navmesh_tile_check_internal;

bool navmesh_params_valid(const dtNavMeshParams& p)
{
	for (float f : {p.orig[0], p.orig[1], p.orig[2]})
		if (!coordinate_valid(f))
			return false;
	// Queries walk every tile their box overlaps: tiles smaller than a metre
	// would make that walk endless.
	return coordinate_valid(p.tileWidth) && p.tileWidth >= 1.0f && coordinate_valid(p.tileHeight) &&
	       p.tileHeight >= 1.0f &&
	       p.maxTiles > 0 && p.maxTiles <= MAX_TILES && p.maxPolys > 0 && p.maxPolys <= MAX_POLYS;
}

bool navmesh_tile_valid(const unsigned char* data, int size, int max_polys)
{
	if (!data || size < int(sizeof(dtMeshHeader)) || reinterpret_cast<uintptr_t>(data) % 4 != 0)
		return false;
	dtMeshHeader h;
	memcpy(&h, data, sizeof h);
	if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION)
		return false;
	Layout l;
	if (!layout(data, size, h, l))
		return false;
	if (h.polyCount > max_polys || h.offMeshBase < 0 || h.offMeshBase > h.polyCount ||
	    h.offMeshConCount > h.polyCount - h.offMeshBase)
		return false;
	for (float f : {h.bmin[0], h.bmin[1], h.bmin[2], h.bmax[0], h.bmax[1], h.bmax[2]})
		if (!coordinate_valid(f))
			return false;
	if (!std::isfinite(h.bvQuantFactor) || !coordinates_valid(l.verts, 3 * int64_t(h.vertCount)) ||
	    !coordinates_valid(l.detail_verts, 3 * int64_t(h.detailVertCount)))
		return false;
	for (int ip = 0; ip < h.polyCount; ++ip)
		if (!polygon_valid(h, l, ip))
			return false;
	for (int i = 0; i < h.bvNodeCount; ++i) {
		dtBVNode n;
		memcpy(&n, l.bv_nodes + sizeof(dtBVNode) * i, sizeof n);
		if (n.i >= 0 ? n.i >= h.polyCount : int64_t(-int64_t(n.i)) > h.bvNodeCount - i)
			return false;
	}
	for (int i = 0; i < h.offMeshConCount; ++i) {
		dtOffMeshConnection c;
		memcpy(&c, l.off_mesh_cons + sizeof(dtOffMeshConnection) * i, sizeof c);
		if (c.poly < h.offMeshBase || c.poly >= h.polyCount || !std::isfinite(c.rad) || c.rad < 0.0f)
			return false;
		for (float f : c.pos)
			if (!coordinate_valid(f))
				return false;
	}
	return true;
}

}  // namespace kelvaron::rozu
