// Scene graph, camera and light records as unit resources carry them. The
// first byte picks the record: a scene graph is read, every pass and graph
// operation that follows links runs over it, and node handles read from the
// same bytes are bound to it; a camera is read, bound to a graph and projected;
// a light is read, bound to a graph, boxed for culling and drawn.

#include "engine/scene/camera.h"
#include "engine/scene/camera_frustum.h"
#include "engine/scene/light.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "engine/scene/scene_graph.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kelvaron;

namespace {

void exercise(SceneGraph& g)
{
	LineObject lines(memory_globals::default_allocator(), 0);
	g.set_remembers_last_world_transform(true);
	g.fill_dirty();
	SceneFlags exported;
	g.transform_with_external(&exported);
	const unsigned n = g.num_nodes();
	for (unsigned i = 0; i < n; ++i) {
		g.unlink_internal(static_cast<int>(i));
		g.relink_internal(static_cast<int>(i));
		g.velocity(static_cast<int>(i), 0.5f);
	}
	SceneFlags given;
	given.set(static_cast<int>(n / 2));
	g.transform_with_world_transforms(n / 2, &given, &exported);
	g.place(matrix4x4_identity());
	g.draw_tree(lines);
	SceneGraph copy(0);
	copy = g;
	if (n > 0) {
		copy.link_external(0, g, static_cast<int>(n - 1));
		copy.transform_with_external(nullptr);
		copy.unlink_external();
	}
}

void read_scene_graph(InputArchive& archive)
{
	SceneGraph g(0);
	g.serialize(archive);
	exercise(g);
	// What follows the record is read as node indices of cameras and lights.
	for (unsigned k = 0; k < 4 && archive.position() + 4 <= archive.size(); ++k) {
		SceneGraphHandle h;
		h.serialize(archive);
		h.set_scene_graph(g);
		if (h.valid())
			h.set_local(h.local());
	}
}

void four_roots(SceneGraph& g)
{
	for (int i = 0; i < 4; ++i) {
		g.data()._parent[i] = SceneGraphData::Parent{SceneGraphData::Parent::NONE, 0};
		g.set_local(i, local_transform_identity());
	}
	g.transform_with_external(nullptr);
}

void read_light(InputArchive& archive)
{
	Allocator& a = memory_globals::default_allocator();
	Light light(a);
	light.serialize(archive);
	SceneGraph g(4);
	four_roots(g);
	light.set_scene_graph(g);
	Light copy(light, nullptr);
	Vector4I min = vector4i_zero(), max = vector4i_zero();
	RenderLight::bounding_box_from_light_data(&min, &max, copy.light_data());
	RenderLight render(copy.light_data(), copy.node().valid() ? copy.world() : matrix4x4_identity());
	LineObject lines(a, 0);
	copy.debug_draw(lines);
}

void read_camera(InputArchive& archive)
{
	Allocator& a = memory_globals::default_allocator();
	Camera camera(a);
	camera.serialize(archive);
	SceneGraph g(4);
	four_roots(g);
	camera.set_scene_graph(g);
	Camera copy(a, camera);
	RenderCamera render(copy.camera_data(), copy.node().valid() ? copy.world() : matrix4x4_identity());
	render.update(1280.0f, 720.0f, -1.0f);
	Vector3 corners[8];
	camera::find_frustum_corners(corners, render);
	LineObject lines(a, 0);
	camera::debug_draw_frustum(lines, corners, 0xFFFF0000u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	static bool reports = (fuzz::reports_return(), true);
	(void)reports;
	if (size < 1 || size > 1 << 20)
		return 0;
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes(data + 1, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	switch (data[0] % 3) {
	case 0:
		read_scene_graph(archive);
		break;
	case 1:
		read_camera(archive);
		break;
	default:
		read_light(archive);
		break;
	}
	return 0;
}
