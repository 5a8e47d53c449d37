// Math types through the engine's binary archives: component by component in
// field order, as the archive stores floats.

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/math/local_transform.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/default_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Turns known floats into raw bytes, reads them through an input archive into one object of each
// math type, then writes those objects through an output archive and expects the same bytes. The
// helper copies the floats in memory order, four bytes apiece.
std::string float_bytes(const std::vector<float>& values)
{
	std::string s(values.size() * 4, 0);
	memcpy(s.data(), values.data(), s.size());
	return s;
}

TEST(MathArchive, ReadsAndWritesComponentsInFieldOrder)
{
	std::vector<float> values;
	// The sum is 43 floats for a vector, two matrices and a transform. Each value is its index
	// plus 0.5, so a misplaced component shows where it came from.
	for (int i = 0; i < 3 + 9 + 16 + 15; ++i)
		values.push_back(float(i) + 0.5f);
	std::string data = float_bytes(values);
	InputArchive in(SharedPtr<InputBuffer>(alloc().make_new<MemoryInputBuffer>(data.data(), unsigned(data.size())), alloc()));
	Vector3 v;
	Matrix3x3 r;
	Matrix4x4 m;
	LocalTransform t;
	t.dummy = 7.0f;
	in & v & r & m & t;
	EXPECT_EQ(v, (Vector3{0.5f, 1.5f, 2.5f}));
	EXPECT_EQ(r.x, (Vector3{3.5f, 4.5f, 5.5f}));
	EXPECT_EQ(r.z, (Vector3{9.5f, 10.5f, 11.5f}));
	EXPECT_EQ(m.v[0], 12.5f);
	EXPECT_EQ(m.v[15], 27.5f);
	EXPECT_EQ(t.rot.x, (Vector3{28.5f, 29.5f, 30.5f}));
	EXPECT_EQ(t.pos, (Vector3{37.5f, 38.5f, 39.5f}));
	EXPECT_EQ(t.scale, (Vector3{40.5f, 41.5f, 42.5f}));
	// The value set before reading survives, as this field is not in the stream.
	EXPECT_EQ(t.dummy, 7.0f);

	// The archive's shared pointer takes ownership, so this raw pointer is used only inside the
	// block.
	MemoryOutputBuffer* buffer = alloc().make_new<MemoryOutputBuffer>(alloc());
	{
		OutputArchive out(SharedPtr<OutputBuffer>(buffer, alloc()));
		out & v & r & m & t;
		std::string written(static_cast<size_t>(buffer->stored_size()), 0);
		buffer->read(written.data(), written.size());
		// Also compares the length: 43 floats make 172 bytes.
		EXPECT_EQ(written, data);
	}
}

}  // namespace
}  // namespace kelvaron
