#pragma once
// What the terrain tests share: reading a terrain record as a unit resource
// does, and cameras placed over a terrain.

#include "application/terrain/terrain_data.h"
#include "engine/scene/render_camera.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"

namespace kelvaron::test {

inline void read_terrain(TerrainData& d, datagen::Bytes bytes)
{
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	d.serialize(archive);
}

// A perspective camera for a square target; cameras look along their y axis.
inline RenderCamera terrain_camera(const Matrix4x4& world, float near_range = 0.5f, float far_range = 10000.0f)
{
	CameraData cd = {};
	cd.near_range = near_range;
	cd.far_range = far_range;
	cd.vertical_fov = 1.2f;
	cd.type = CameraData::PERSPECTIVE_PROJECTION;
	RenderCamera c(cd, world);
	c.update(512, 512, -1);
	return c;
}

// At `position`, looking straight down at the ground (terrain z is up).
inline Matrix4x4 looking_down(const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = {1, 0, 0};
	axis(m, 1) = {0, 0, -1};
	axis(m, 2) = {0, 1, 0};
	translation(m) = position;
	return m;
}

// At `position`, looking along +y.
inline Matrix4x4 looking_north(const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	translation(m) = position;
	return m;
}

}  // namespace kelvaron::test
