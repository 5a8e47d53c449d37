#pragma once
// The peer's view of our walkable ground: a floor of unit quads written by our
// data writer, handed to Detour's dtCreateNavMeshData quad for quad with the
// same links, so that both sides search the same polygons.

#include "engine/ai/navigation_mesh.h"
#include "tools/datagen/navigation_mesh_writer.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kelvaron::bench {

// A floor of nx by ny unit quads at height 0.
inline datagen::NavMesh floor_of(int nx, int ny)
{
	datagen::NavLevel level;
	std::string error;
	datagen::parse_nav_level("box 0 0 -0.2 " + std::to_string(nx) + " " + std::to_string(ny) + " 0\n", level, error);
	return datagen::polygonise_nav_level(level);
}

// Detour's axes are y up: an engine point (x, y, z) is (x, z, y) there.
struct DetourMesh {
	DetourMesh(const datagen::NavMesh& m, int max_nodes)
	{
		const float cs = 0.25f, ch = 0.1f;
		std::vector<unsigned short> verts, polys;
		const size_t nv = m.vertices.size() / 3;
		for (size_t i = 0; i < nv; ++i) {
			verts.push_back((unsigned short)(m.vertices[3 * i] / cs + 0.5f));
			verts.push_back((unsigned short)((m.vertices[3 * i + 2] + 1) / ch + 0.5f));
			verts.push_back((unsigned short)(m.vertices[3 * i + 1] / cs + 0.5f));
		}
		const int nvp = 6;
		for (const datagen::NavMeshPolygon& p : m.polygons) {
			for (int k = 0; k < nvp; ++k)
				polys.push_back(k < int(p.vertices.size()) ? p.vertices[k] : 0xFFFF);
			for (int k = 0; k < nvp; ++k)
				polys.push_back(k < int(p.neighbors.size()) ? p.neighbors[k] : 0xFFFF);
		}
		std::vector<unsigned short> flags(m.polygons.size(), 1);
		std::vector<unsigned char> areas(m.polygons.size(), 0);
		dtNavMeshCreateParams params;
		memset(&params, 0, sizeof(params));
		params.verts = verts.data();
		params.vertCount = int(nv);
		params.polys = polys.data();
		params.polyFlags = flags.data();
		params.polyAreas = areas.data();
		params.polyCount = int(m.polygons.size());
		params.nvp = nvp;
		params.bmin[0] = 0;
		params.bmin[1] = -1;
		params.bmin[2] = 0;
		for (size_t i = 0; i < nv; ++i) {
			params.bmax[0] = std::max(params.bmax[0], m.vertices[3 * i]);
			params.bmax[2] = std::max(params.bmax[2], m.vertices[3 * i + 1]);
		}
		params.bmax[1] = 1;
		params.walkableHeight = 2;
		params.walkableRadius = 0.5f;
		params.walkableClimb = 0.4f;
		params.cs = cs;
		params.ch = ch;
		params.buildBvTree = true;
		unsigned char* data = nullptr;
		int size = 0;
		if (!dtCreateNavMeshData(&params, &data, &size)) {
			fprintf(stderr, "Detour refused the mesh\n");
			return;
		}
		mesh = dtAllocNavMesh();
		mesh->init(data, size, DT_TILE_FREE_DATA);
		query = dtAllocNavMeshQuery();
		query->init(mesh, max_nodes);
	}
	~DetourMesh()
	{
		dtFreeNavMeshQuery(query);
		dtFreeNavMesh(mesh);
	}
	dtNavMesh* mesh = nullptr;
	dtNavMeshQuery* query = nullptr;
};

// The floor of side x side unit quads twice: as our blob (in 4-aligned words)
// and as Detour's mesh with a query of `max_nodes` nodes.
struct Floor {
	Floor(int side, int max_nodes) : source(floor_of(side, side)), detour(source, max_nodes)
	{
		const datagen::Bytes b = datagen::navigation_mesh_blob(source);
		words.resize((b.size() + 3) / 4);
		memcpy(words.data(), b.data(), b.size());
	}
	const navigation::MeshResource* resource() const
	{
		return reinterpret_cast<const navigation::MeshResource*>(words.data());
	}
	datagen::NavMesh source;
	DetourMesh detour;
	std::vector<uint32_t> words;
};

}  // namespace kelvaron::bench
