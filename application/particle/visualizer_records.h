#pragma once
// What the visualizers read back from the records their vertex writers
// filled: where the channels they read lie in a record, and the orientation
// a record's tangent and binormal give a mesh instance or a light.

#include "application/particle/particle_system_resource.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron::visualizer_records {

// Byte offsets within a record, NONE for a channel the record lacks; of two
// channels of one kind the later one counts.
struct VertexOffsets {
	unsigned position = particle_system_resource::NONE;
	unsigned color = particle_system_resource::NONE;
	unsigned size = particle_system_resource::NONE;
	unsigned tangent = particle_system_resource::NONE;
	unsigned binormal = particle_system_resource::NONE;
};

VertexOffsets vertex_offsets(const VertexChannel* channels, unsigned n);
// The byte offset of the first channel of that component, NONE without one.
unsigned first_vertex_offset(const VertexChannel* channels, unsigned n, unsigned component);

// `bytes` zero bytes: the records and storage a visualizer starts from.
void zeroed(Array<char>& a, size_t bytes);

// Sets the rotation rows of tm from the record: with a tangent t and a
// binormal b, rows b, t and b x t as they are; with a tangent only, t as
// row 1, a unit vector perpendicular to it as row 2 (none when t is too short)
// and their cross product as row 0; without a tangent the rows are left.
void orient(const char* record, const VertexOffsets& offsets, Matrix4x4& tm);

}  // namespace kelvaron::visualizer_records
