#pragma once
// Small helpers of the scene tests: poses, matrices, flagged nodes and archives
// over generated record bytes.

#include "engine/scene/scene_flags.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"
#include "tests/engine/support/near.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvaron::test {

inline constexpr float PI = 3.14159265f;
// The type the scene graphs' state-reflection streams are keyed with in these tests.
inline constexpr unsigned RENDER_WORLD_TYPE = 0;

inline LocalTransform translated(float x, float y, float z)
{
	LocalTransform t = local_transform_identity();
	t.pos = {x, y, z};
	return t;
}

inline LocalTransform rotated_z(float angle, Vector3 pos = {0.0f, 0.0f, 0.0f}, Vector3 scale = {1.0f, 1.0f, 1.0f})
{
	LocalTransform t = local_transform_identity();
	const float c = std::cos(angle), s = std::sin(angle);
	t.rot = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
	t.pos = pos;
	t.scale = scale;
	return t;
}

inline Matrix4x4 translation_matrix(float x, float y, float z)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = {x, y, z};
	return m;
}

// The nodes flagged in a set, in increasing order.
inline std::vector<int> flagged(const SceneFlags& f)
{
	std::vector<int> out;
	for (int i = 0; i < static_cast<int>(SceneFlags::MAX_NODES); ++i)
		if (f.is_set(i))
			out.push_back(i);
	return out;
}

// An archive over bytes that the caller keeps alive.
class RecordArchive {
public:
	explicit RecordArchive(datagen::Bytes& bytes)
	    : _buffer(memory_globals::default_allocator().make_new<MemoryInputBuffer>(bytes.data(),
	                                                                              static_cast<unsigned>(bytes.size())),
	              memory_globals::default_allocator()),
	      archive(_buffer)
	{
	}

private:
	SharedPtr<InputBuffer> _buffer;

public:
	InputArchive archive;
};

}  // namespace kelvaron::test
