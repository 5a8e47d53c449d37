/*
 * Finds where channels lie by adding up the sizes of those before them, and turns a record's
 * tangent and binormal into matrix rows. A caller works out the offsets once from the channel list
 * and hands them to orient for each record.
 */
#include "application/particle/visualizer_records.h"

#include <cstring>

namespace kelvaron::visualizer_records {

namespace visualizer_records_internal {

using namespace particle_system_resource;

// An unknown type counts as 0 bytes, so the channels after it keep the offset it had.
unsigned channel_bytes(const VertexChannel& c) { return c.type < NUM_VERTEX_CHANNEL_TYPES ? VERTEX_CHANNEL_SIZES[c.type] : 0; }

// The row's fourth float is left alone.
void set_row(Matrix4x4& tm, unsigned row, const Vector3& v)
{
	tm.v[4 * row] = v.x;
	tm.v[4 * row + 1] = v.y;
	tm.v[4 * row + 2] = v.z;
}

}  // namespace visualizer_records_internal

using namespace visualizer_records_internal;

VertexOffsets vertex_offsets(const VertexChannel* channels, unsigned n)
{
	VertexOffsets o;
	unsigned offset = 0;
	for (unsigned i = 0; i < n; ++i) {
		const VertexChannel& c = channels[i];
		if (c.component == VC_POSITION)
			o.position = offset;
		else if (c.component == VC_COLOR)
			o.color = offset;
		else if (c.component == VC_TANGENT)
			o.tangent = offset;
		else if (c.component == VC_BINORMAL)
			o.binormal = offset;
		else if (c.component == VC_TEXCOORD && c.set == SIZE_TEXCOORD_SET)
			o.size = offset;
		// Added after the comparison, so a channel gets the offset where it starts: behind a
		// 12-byte first channel the second lies at 12.
		offset += channel_bytes(c);
	}
	return o;
}

unsigned first_vertex_offset(const VertexChannel* channels, unsigned n, unsigned component)
{
	unsigned offset = 0;
	for (unsigned i = 0; i < n; ++i) {
		if (channels[i].component == component)
			return offset;
		offset += channel_bytes(channels[i]);
	}
	return NONE;
}

void zeroed(Array<char>& a, size_t bytes)
{
	a.resize(static_cast<unsigned>(bytes));
	if (bytes)
		memset(a.begin(), 0, bytes);
}

void orient(const char* record, const VertexOffsets& offsets, Matrix4x4& tm)
{
	if (offsets.tangent == NONE)
		return;
	const Vector3 t = read<Vector3>(record + offsets.tangent);
	if (offsets.binormal != NONE) {
		const Vector3 b = read<Vector3>(record + offsets.binormal);
		set_row(tm, 0, b);
		set_row(tm, 1, t);
		set_row(tm, 2, cross(b, t));
		return;
	}
	// Either choice is perpendicular to t; t.z decides which cannot vanish for a unit t. For t =
	// (0, 0, 1) it is (0, 1, 0), and row 0 becomes (-1, 0, 0).
	const Vector3 v = double(t.z) > -0.5 && double(t.z) < 0.5 ? Vector3{-t.y, t.x, 0.0f} : Vector3{0.0f, t.z, -t.y};
	const Vector3 normal = normalize(v - t * dot(v, t));
	set_row(tm, 1, t);
	set_row(tm, 2, normal);
	set_row(tm, 0, cross(t, normal));
}

}  // namespace kelvaron::visualizer_records
