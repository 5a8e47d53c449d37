/*
 * Encodes triangle meshes, convex hulls and height fields as binary objects. Each cooking function
 * fills a body, and with_header then puts the magic, version and size in front, since the size is
 * known only once the body is complete. The box hull goes through the general hull function, and
 * the height field embeds the same sample bytes that can be had on their own.
 */
#include "tools/datagen/physics_cooking_writer.h"

#include <cmath>

namespace datagen {

namespace physics_cooking_writer_internal {

constexpr uint32_t VERSION = 1;

// Writes the header with the size of what follows it.
Bytes with_header(const char magic[4], const Bytes& body)
{
	Bytes out;
	put_bytes(out, magic, 4);
	put_u32(out, VERSION);
	// The stored size includes the 12 header bytes: a 100-byte body gives 112.
	put_u32(out, uint32_t(12 + body.size()));
	put_bytes(out, body);
	return out;
}

void put_vertex(Bytes& out, const CookedVertex& v)
{
	put_f32(out, v.x);
	put_f32(out, v.y);
	put_f32(out, v.z);
}

}  // namespace physics_cooking_writer_internal

using namespace physics_cooking_writer_internal;

Bytes cooked_triangle_mesh(const std::vector<CookedVertex>& vertices, const std::vector<uint32_t>& indices,
                           const std::vector<uint16_t>& materials, bool wide_indices)
{
	// With 65536 vertices the highest index is 65535, which still fits in 16 bits.
	bool narrow = !wide_indices && vertices.size() <= 65536;
	Bytes body;
	put_u32(body, (narrow ? 1u : 0u) | (materials.empty() ? 0u : 2u));
	put_u32(body, uint32_t(vertices.size()));
	put_u32(body, uint32_t(indices.size() / 3));
	for (const CookedVertex& v : vertices)
		put_vertex(body, v);
	for (uint32_t i : indices) {
		if (narrow)
			put_u16(body, uint16_t(i));
		else
			put_u32(body, i);
	}
	for (uint16_t m : materials)
		put_u16(body, m);
	return with_header("KVTM", body);
}

Bytes cooked_convex_hull(const std::vector<CookedVertex>& vertices, const std::vector<std::vector<uint8_t>>& polygons)
{
	// The mean of the vertices lies inside a convex hull, so it can tell outward from inward. The
	// vertex list must not be empty, because the sums are divided by its size.
	double cx = 0, cy = 0, cz = 0;
	for (const CookedVertex& v : vertices)
		cx += v.x, cy += v.y, cz += v.z;
	cx /= double(vertices.size()), cy /= double(vertices.size()), cz /= double(vertices.size());
	Bytes body;
	uint32_t num_indices = 0;
	for (const auto& p : polygons)
		num_indices += uint32_t(p.size());
	put_u32(body, uint32_t(vertices.size()));
	put_u32(body, uint32_t(polygons.size()));
	put_u32(body, num_indices);
	for (const CookedVertex& v : vertices)
		put_vertex(body, v);
	uint32_t base = 0;
	for (const auto& p : polygons) {
		// Newell's normal of the polygon, turned away from the centre.
		double nx = 0, ny = 0, nz = 0, px = 0, py = 0, pz = 0;
		// The modulo closes the loop from the last vertex to the first. The polygon needs at least
		// three vertices that are not on one line, or the normal's length is zero. The same pass
		// sums the vertices for the face's mean point.
		for (size_t i = 0; i < p.size(); ++i) {
			const CookedVertex& a = vertices[p[i]];
			const CookedVertex& b = vertices[p[(i + 1) % p.size()]];
			nx += (double(a.y) - b.y) * (double(a.z) + b.z);
			ny += (double(a.z) - b.z) * (double(a.x) + b.x);
			nz += (double(a.x) - b.x) * (double(a.y) + b.y);
			px += a.x, py += a.y, pz += a.z;
		}
		px /= double(p.size()), py /= double(p.size()), pz /= double(p.size());
		double length = std::sqrt(nx * nx + ny * ny + nz * nz);
		nx /= length, ny /= length, nz /= length;
		// For a box with half extents of 1, the face 0, 2, 6, 4 at x = -1 first gives normal (1,
		// 0, 0). Its dot product with the direction from the centre to the face is -1, so it is
		// flipped to (-1, 0, 0), and d becomes -1.
		if (nx * (px - cx) + ny * (py - cy) + nz * (pz - cz) < 0)
			nx = -nx, ny = -ny, nz = -nz;
		// Adding zero turns a negative zero into a zero.
		put_f32(body, float(nx + 0.0));
		put_f32(body, float(ny + 0.0));
		put_f32(body, float(nz + 0.0));
		put_f32(body, float(0.0 - (nx * px + ny * py + nz * pz)));
		put_u16(body, uint16_t(p.size()));
		// Start of this face's indices in the shared list written below, which must keep the same
		// polygon order; the box's quads start at 0, 4, 8 and so on.
		put_u16(body, uint16_t(base));
		base += uint32_t(p.size());
	}
	for (const auto& p : polygons)
		for (uint8_t i : p)
			put_u8(body, i);
	return with_header("KVCX", body);
}

Bytes cooked_box_hull(float hx, float hy, float hz)
{
	std::vector<CookedVertex> v;
	// Bits 0, 1 and 2 of the number choose the sign of x, y and z, so vertex 5 is (hx, -hy, hz).
	// The face lists below depend on this numbering.
	for (int i = 0; i < 8; ++i)
		v.push_back({i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
	return cooked_convex_hull(v, {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}});
}

Bytes height_field_samples(const std::vector<CookedHeightSample>& samples)
{
	Bytes out;
	for (const CookedHeightSample& s : samples) {
		put_u16(out, uint16_t(s.height));
		// Material 5 with the flag set is stored as 0x85; the mask keeps a large material number
		// out of the flag bit.
		put_u8(out, uint8_t((s.material0 & 0x7F) | (s.tess_flag ? 0x80 : 0)));
		put_u8(out, uint8_t(s.material1 & 0x7F));
	}
	return out;
}

Bytes cooked_height_field(uint32_t rows, uint32_t columns, const std::vector<CookedHeightSample>& samples,
                          float thickness, float convex_edge_threshold, uint32_t flags)
{
	Bytes body;
	put_u32(body, rows);
	put_u32(body, columns);
	put_f32(body, thickness);
	put_f32(body, convex_edge_threshold);
	put_u32(body, flags);
	// No sample count is stored, so the samples must number rows x columns.
	put_bytes(body, height_field_samples(samples));
	return with_header("KVHF", body);
}

}  // namespace datagen
