#pragma once
// The operators that turn a cloud's particles into draw records. A
// visualizer lays out one record of `stride` bytes per drawn particle and runs
// its vertex-writer stream over them, each record of the stream a kind id and
// the kind's record; every kind fills some fields of all records (positions,
// sizes, colours, rotation frames, texture tiling) from particle channels,
// constants, curves and the camera. Record fields are byte offsets within a
// draw record; channel fields are particle channel offsets.

#include "application/particle/particles.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {
namespace vertex_writers {

struct WriteData {
	WriteData(const char*& resource_stream, Particles& particles, char* vertex_data, unsigned stride,
	          char* storage_data, unsigned storage_stride, float system_t, const Matrix4x4& camera_tm)
	    : resource_stream(resource_stream), particles(particles), vertex_data(vertex_data), stride(stride),
	      system_t(system_t), camera_tm(camera_tm), storage_data(storage_data), storage_stride(storage_stride)
	{
	}
	const char*& resource_stream;
	// Its count is the number of draw records; a kind that drops records lowers it.
	Particles& particles;
	char* vertex_data;
	unsigned stride;
	// The effect's age over its length, in [0, 1].
	float system_t;
	// Row 0 screen right, row 1 the viewing direction, row 2 screen up, row 3
	// the camera's position.
	const Matrix4x4& camera_tm;
	// Per particle slot, kept from frame to frame by the visualizer.
	char* storage_data;
	unsigned storage_stride;
};

struct VertexWriterType {
	unsigned id;
	void (*write)(WriteData& data);
};

constexpr unsigned NUM_KINDS = 16;

// Runs the record at the cursor over the view's records and leaves the cursor
// after it. False when its kind id names no kind (an assertion): the stream
// cannot be read past it.
bool write(const char*& resource_stream, Particles& particles, char* vertex_data, unsigned stride, char* storage_data,
           unsigned storage_stride, float system_t, const Matrix4x4& camera_tm);

// Runs the n records of a visualizer's stream that starts at `stream`, in
// order; a record whose kind id names no kind ends the stream.
void write_all(const char* stream, unsigned n, Particles& particles, char* vertex_data, unsigned stride,
               char* storage_data, unsigned storage_stride, float system_t, const Matrix4x4& camera_tm);

// The checks of a tangent frame built to face the velocity, in order; each
// that fails is an assertion naming it. False when any failed.
bool verify_frame(const Vector3& tangent, const Vector3& binormal);

}  // namespace vertex_writers
}  // namespace kelvaron
