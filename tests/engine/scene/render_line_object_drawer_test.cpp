/*
 * Drives the line drawer on both sides of the engine. Segments are gathered in a LineObject,
 * dispatch hands them to the drawer, which packs the segments of all its line objects into one
 * vertex array with one range per id, and render uploads that array and draws it as a single
 * batch. One fixture sends lines through the state reflection stream to a render-side mirror; the
 * other feeds a render-side drawer directly and reads back what it recorded in a render context.
 * Resources are allocated before rendering and given back before their context is released.
 */
#include "engine/scene/render_line_object_drawer.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/renderer/device/render_context_test_support.h"
#include "tests/engine/renderer/resources/shader_library_support.h"
#include "tests/engine/scene/scene_test_support.h"
#include "tests/engine/support/state_reflection_applier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kelvaron;

namespace render_line_drawer_test {

constexpr unsigned RENDER_LINE_OBJECT_DRAWER_TYPE = 4;
constexpr unsigned DRAWER_HANDLE = 12;

using Ranges = std::vector<std::vector<uint32_t>>;

// Flattens each range to {id, start, end} so that whole lists compare in one expectation. The end
// is exclusive and counts vertices, so two segments of id 0 at the front read {0, 0, 4}.
Ranges ranges_of(const RenderLineObjectDrawer& d)
{
	Ranges out;
	for (const RenderLineObjectDrawer::LineObjectRange& r : d.ranges())
		out.push_back({r.id, r.start_vertex, r.end_vertex});
	return out;
}

// n segments whose points carry the id in x and the segment in y.
void fill(LineObject& lo, unsigned n)
{
	// The reset makes n the whole content rather than an addition, and n = 0 leaves the object
	// empty. z is 0 at a segment's first point and 1 at its second, and the colour's low bits
	// repeat the id, so a misplaced vertex shows where it came from.
	lo.reset();
	for (unsigned i = 0; i < n; ++i)
		lo.add({float(lo.id()), float(i), 0.0f}, {float(lo.id()), float(i), 1.0f}, 0xFF000000u | lo.id());
}

// Mirrors the drawer's packed layout, three floats and then a four-byte colour, 16 bytes in all.
// It is filled by memcpy, so its size and member order have to match what the drawer writes.
struct Vertex {
	Vector3 p;
	uint32_t c;
};

Vertex vertex(const RenderLineObjectDrawer& d, unsigned i)
{
	Vertex v;
	memcpy(&v, d.vertex_data().begin() + RenderLineObjectDrawer::VERTEX_SIZE * i, sizeof(v));
	return v;
}

// A main-thread drawer and its render mirror, its packages applied as the
// render world applies a world's stream set.
class LineDrawerWorld : public testing::Test {
protected:
	LineDrawerWorld()
	    : allocator("test", memory_globals::default_allocator(), true), srs(allocator), sri{&srs},
	      drawer(allocator, false, 0.95f, IdString32())
	{
		device.open(nullptr);
		rrc = device.new_resource_context();
		applier.set_resource_context(rrc);
		RenderLineObjectDrawer::TYPE = RENDER_LINE_OBJECT_DRAWER_TYPE;
		srs.set_object_allocator(&allocator);
		// The handle and reflection interface are set before the mirror is built from the drawer.
		// The mirror comes from the stream's object allocator because the create package hands it
		// over to the applied world, which later destroys it.
		drawer.render_handle = DRAWER_HANDLE;
		drawer.sri = &sri;
		mirror = srs.object_allocator().make_new<RenderLineObjectDrawer>(srs.object_allocator(), drawer, nullptr);
		test::write_create(srs, test::RENDER_WORLD_TYPE, DRAWER_HANDLE, mirror);
		apply();
	}
	~LineDrawerWorld() override
	{
		// The world destroys the mirror, which gives its resources back first.
		test::write_destroy(srs, test::RENDER_WORLD_TYPE, DRAWER_HANDLE);
		apply();
		// TYPE is static and outlives the fixture, so it is put back for tests that run later in
		// this process.
		RenderLineObjectDrawer::TYPE = RenderObject::NOT_INITIALIZED;
		device.release_resource_context(rrc);
	}

	void send(LineObject& lo, unsigned n)
	{
		fill(lo, n);
		drawer.dispatch(srs, lo);
		apply();
	}
	void apply()
	{
		applier.apply(srs);
		// Emptying the stream keeps the next call from applying the same packages again.
		srs.reset();
	}
	void expect_counts(unsigned lines)
	{
		// Two vertices a line, in four places that have to agree: 5 lines give 5 primitives, 10
		// vertices in both the batch and the stream, and 160 bytes of data.
		EXPECT_EQ(lines, mirror->render_job().batch_info.primitives);
		EXPECT_EQ(2 * lines, mirror->render_job().batch_info.vertices);
		EXPECT_EQ(2 * lines, mirror->vertex_stream().vertices);
		EXPECT_EQ(2 * lines * RenderLineObjectDrawer::VERTEX_SIZE, mirror->vertex_data().size());
	}

	test::TestRenderDevice device;
	RenderResourceContext* rrc;
	// Declared before the stream and the drawer that take it: members are built in this order and
	// destroyed in reverse.
	TraceAllocator allocator;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	test::StateReflectionApplier applier{test::RENDER_WORLD_TYPE};
	LineObjectDrawer drawer;
	RenderLineObjectDrawer* mirror;
};

}  // namespace render_line_drawer_test

using namespace render_line_drawer_test;

TEST_F(LineDrawerWorld, each_id_keeps_one_range_and_a_new_size_moves_it_to_the_end)
{
	EXPECT_EQ(IdString32("line_object"), mirror->shader().name());
	EXPECT_EQ(0.95f, mirror->sort_depth());
	EXPECT_FALSE(mirror->is_2d());
	// Braced initialisers run left to right, so index i holds the object with id i, which the
	// steps rely on.
	LineObject* lo[3] = {drawer.new_line_object(), drawer.new_line_object(), drawer.new_line_object()};

	struct Step {
		const char* what;
		unsigned id;
		unsigned n;
		Ranges ranges;
		unsigned lines;
	};
	// Each step starts from the state the one before left. A changed count takes the range out,
	// closes the gap and appends the new one: for id 0 with 4, removing 0..4 slides id 1 from
	// 4..10 to 0..6 and id 2 to 6..8, and id 0 lands at 8..16, which is 16 vertices or 8 lines.
	const Step steps[] = {
	    {"id 0 with 2", 0, 2, {{0, 0, 4}}, 2},
	    {"id 1 with 3", 1, 3, {{0, 0, 4}, {1, 4, 10}}, 5},
	    {"id 2 with 1", 2, 1, {{0, 0, 4}, {1, 4, 10}, {2, 10, 12}}, 6},
	    {"id 0 again with 2: in place", 0, 2, {{0, 0, 4}, {1, 4, 10}, {2, 10, 12}}, 6},
	    {"id 0 with 4: to the end", 0, 4, {{1, 0, 6}, {2, 6, 8}, {0, 8, 16}}, 8},
	    {"id 2 empty: its range goes", 2, 0, {{1, 0, 6}, {0, 6, 14}}, 7},
	    {"id 2 empty again: nothing", 2, 0, {{1, 0, 6}, {0, 6, 14}}, 7},
	    {"id 1 with 1", 1, 1, {{0, 0, 8}, {1, 8, 10}}, 5},
	};
	for (const Step& s : steps) {
		SCOPED_TRACE(s.what);
		send(*lo[s.id], s.n);
		EXPECT_EQ(s.ranges, ranges_of(*mirror));
		expect_counts(s.lines);
		// Every range holds its own id's segments in order: p0, p1 per segment.
		for (const RenderLineObjectDrawer::LineObjectRange& r : mirror->ranges()) {
			// Offsets are taken from the range's own start: in {1, 4, 10} vertex 7 has offset 3,
			// so it belongs to segment 3 / 2 = 1 and, with remainder 1, is its second point.
			for (unsigned v = r.start_vertex; v < r.end_vertex; ++v) {
				const Vertex x = vertex(*mirror, v);
				EXPECT_EQ(float(r.id), x.p.x);
				EXPECT_EQ(float((v - r.start_vertex) / 2), x.p.y);
				EXPECT_EQ(float((v - r.start_vertex) % 2), x.p.z);
				EXPECT_EQ(0xFF000000u | r.id, x.c);
			}
		}
	}

	// Changed segments of the same count are overwritten where they are.
	lo[0]->reset();
	for (unsigned i = 0; i < 4; ++i)
		lo[0]->add({7, 7, 7}, {8, 8, 8}, 0x80FFFFFFu);
	drawer.dispatch(srs, *lo[0]);
	apply();
	EXPECT_EQ((Ranges{{0, 0, 8}, {1, 8, 10}}), ranges_of(*mirror));
	EXPECT_EQ(8.0f, vertex(*mirror, 7).p.x);
	EXPECT_EQ(0x80FFFFFFu, vertex(*mirror, 7).c);

	// Another message changes nothing.
	const LineObjectDrawer::DispatchLinesPackage other{{RENDER_LINE_OBJECT_DRAWER_TYPE, DRAWER_HANDLE}, 1, 0, 20};
	mirror->update(1, &other.header);
	EXPECT_EQ((Ranges{{0, 0, 8}, {1, 8, 10}}), ranges_of(*mirror));
	expect_counts(5);
}

TEST(RenderLineObjectDrawer, render_side_owners_make_and_feed_their_own_line_objects)
{
	TraceAllocator a("test", memory_globals::default_allocator(), false);
	{
		RenderLineObjectDrawer d(a, true, 0.0f, nullptr);
		EXPECT_EQ(IdString32("line_object"), d.shader().name());
		EXPECT_TRUE(d.is_2d());
		LineObject* first = d.new_line_object();
		LineObject* second = d.new_line_object();
		LineObject* third = d.new_line_object();
		EXPECT_EQ((std::vector<unsigned>{0, 1, 2}), (std::vector<unsigned>{first->id(), second->id(), third->id()}));
		fill(*second, 2);
		d.dispatch(*second);
		EXPECT_EQ((Ranges{{1, 0, 4}}), ranges_of(d));
		d.release_line_object(*second);
		// Id 1 is not handed out again: its range still stands, and a new object with that id
		// would take it over.
		EXPECT_EQ(3u, d.new_line_object()->id());
		// A line object of another owner is left alone.
		LineObject foreign(a, 9);
		// This one is on the stack and was not made by the drawer, so releasing it must not delete
		// it.
		d.release_line_object(foreign);
		// The released object's vertices stay until its id is dispatched empty.
		EXPECT_EQ((Ranges{{1, 0, 4}}), ranges_of(d));
		// The rest are deleted with the drawer; the trace allocator checks it.
	}
}

TEST(RenderLineObjectDrawer, resources_are_one_stream_and_one_declaration)
{
	test::TestRenderDevice device;
	device.open(nullptr);
	TraceAllocator a("test", memory_globals::default_allocator(), false);
	RenderLineObjectDrawer d(a, false, 1.0f, nullptr);
	const VertexDeclaration& decl = d.vertex_declaration();
	ASSERT_EQ(2u, decl.n_channels);
	EXPECT_EQ(geometry::VC_POSITION, decl.channels[0].component);
	EXPECT_EQ(geometry::CT_FLOAT3, decl.channels[0].type);
	EXPECT_EQ(geometry::VC_COLOR, decl.channels[1].component);
	EXPECT_EQ(geometry::CT_UBYTE4, decl.channels[1].type);
	EXPECT_EQ(geometry::UPDATABLE, d.vertex_stream().validity);
	EXPECT_EQ(16u, d.vertex_stream().stride);

	RenderResourceContext* rrc = device.new_resource_context();
	d.alloc_resources(rrc);
	ASSERT_EQ(2u, d.render_job().resources.size());
	EXPECT_EQ(d.vertex_stream().render_resource_handle, d.render_job().resources[0].render_resource_handle);
	EXPECT_EQ(decl.render_resource_handle, d.render_job().resources[1].render_resource_handle);
	EXPECT_EQ(BatchInfo::LINE_LIST, d.render_job().batch_info.primitive_type);
	EXPECT_EQ(1u, d.render_job().batch_info.instances);
	// Allocation and release both go into the context before it is dispatched, so the device
	// receives them together, in the order they were recorded.
	d.dealloc_resources(rrc);
	RenderResourceContext* contexts[] = {rrc};
	device.dispatch(1, contexts);
	device.release_resource_context(rrc);
	std::vector<std::string> kinds;
	// Keeps the text up to the first space, the kind of command; a line without a space is kept
	// whole, since find then returns npos.
	for (const std::string& line : device.resource_lines())
		kinds.push_back(line.substr(0, line.find(' ')));
	EXPECT_EQ((std::vector<std::string>{"ALLOC_VERTEX_BUFFER", "ALLOC_VERTEX_DECLARATION", "DEALLOC_VERTEX_BUFFER",
	                                    "DEALLOC_VERTEX_DECLARATION"}),
	          kinds);
}

namespace render_line_drawer_test {

// The "line_object" shader: one pass, the object matrices in a local buffer.
datagen::ShaderDataRecord line_shader()
{
	using namespace datagen;
	ShaderDataRecord s;
	s.name = test::id("line_object_shader");
	s.resources = {test::res(SHADER_CONSTANT_BUFFER, "c_object")};
	ShaderConstantBufferRecord cb;
	cb.variables = {test::var(SHADER_MATRIX4X4, "world_view_proj"), test::var(SHADER_MATRIX4X4, "last_world")};
	s.cbuffers = {cb};
	ShaderPassRecord pass;
	pass.layer = test::id("transparent");
	s.passes = {pass};
	lay_out(s);
	return s;
}

class LineDrawing : public test::ShaderManagerFixture {
protected:
	LineDrawing() : rc(allocator), lc(allocator), camera(CameraData{0.1f, 100.0f, 1.0f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION}, test::translation_matrix(0, -5, 0))
	{
		record = line_shader();
		datagen::ShaderTemplateRecord t;
		t.name = test::id("line_object");
		t.contexts = {{test::id("default"), {{record.name, ""}}}};
		library.read_all({record}, {t});
		manager->add_shaders_and_templates(library.template_array->begin(), 1, library.shader_array->begin(), 1,
		                                   nullptr);
		// The pass draws in layer configuration 0 with key 1 << 55.
		(*library.shader_array)[0].passes[0].sort_keys[0] = 1ull << 55;
		lc.layer_config_index = 0;
		rc.setup(lc, test::no_resource_set());
		rc.set_shader_context(context("default"));
	}
	~LineDrawing() override { rc.reset(); }

	// world_view_proj as drawn: the transposed matrix in the RENDER package.
	Matrix4x4 drawn_world_view_proj()
	{
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		// The vertex upload comes ahead of the draw in the stream, so other packages are skipped
		// and the first RENDER is read.
		while (rps.get_message(&h, &data)) {
			if (h->type != RenderContext::RENDER)
				continue;
			// The data offset counts from the start of the package. The constants hold the matrix
			// transposed, so transposing once more gives the row-vector form the tests compare
			// with.
			const RenderJobPackage* p = static_cast<const RenderJobPackage*>(data);
			const unsigned offset = test::variable_offset(record, 0, test::id("world_view_proj"));
			return transpose(test::matrix_at(static_cast<const char*>(data) + p->shader_resource_data_offset, offset));
		}
		// ADD_FAILURE marks the test failed without stopping it, so a matrix still has to be
		// returned.
		ADD_FAILURE() << "no RENDER package";
		return matrix4x4_zero();
	}
	std::vector<unsigned> package_types()
	{
		std::vector<unsigned> out;
		RenderPackageStream& rps = rc.render_package_stream();
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data))
			out.push_back(h->type);
		return out;
	}

	datagen::ShaderDataRecord record;
	RenderContext rc;
	LayerConfiguration lc;
	RenderCamera camera;
};

Vector4 clip_of(const Matrix4x4& m, Vector3 p)
{
	const float v[4] = {p.x, p.y, p.z, 1.0f};
	float out[4] = {};
	for (int j = 0; j < 4; ++j)
		for (int i = 0; i < 4; ++i)
			out[j] += v[i] * element(m, i, j);
	return {out[0], out[1], out[2], out[3]};
}

}  // namespace render_line_drawer_test

TEST_F(LineDrawing, the_2d_drawer_maps_pixels_to_the_clip_square)
{
	RenderLineObjectDrawer d(allocator, true, 0.0f, manager.get());
	RenderResourceContext* rrc = device.new_resource_context();
	d.alloc_resources(rrc);
	camera.update(1280.0f, 720.0f, -1.0f);

	// No lines: nothing recorded at all.
	d.render(&rc, &camera);
	EXPECT_TRUE(rc.commands().empty());
	EXPECT_EQ(0u, rc.render_package_stream().write_head());

	LineObject* lo = d.new_line_object();
	lo->add({0, 5, 0}, {1280, 0, 720}, 0xFFFFFFFFu);
	d.dispatch(*lo);
	d.render(&rc, &camera);
	// The vertex upload, then the one draw.
	EXPECT_EQ((std::vector<unsigned>{RenderContext::UPDATE_VERTEX_BUFFER, RenderContext::RENDER}), package_types());
	ASSERT_EQ(2u, rc.commands().size());
	EXPECT_EQ(unsigned(RenderContext::RESOURCE_UPDATE), rc.commands()[0].command_flags);
	const Matrix4x4 m = drawn_world_view_proj();
	struct Case {
		Vector3 pixel;
		Vector4 expected;
	};
	// Pixel x maps to x / 1280 * 2 - 1, and pixel z to clip y as z / 720 * 2 - 1, so (320, 540)
	// gives (-0.5, 0.5). The pixel's y is dropped, hence the 5 and the -3, and the camera's
	// position and perspective have no effect: w stays 1.
	const Case cases[] = {
	    {{0, 5, 0}, {-1, -1, 0, 1}},
	    {{1280, 0, 720}, {1, 1, 0, 1}},
	    {{640, -3, 360}, {0, 0, 0, 1}},
	    {{320, 0, 540}, {-0.5f, 0.5f, 0, 1}},
	};
	for (const Case& c : cases) {
		const Vector4 got = clip_of(m, c.pixel);
		EXPECT_NEAR(c.expected.x, got.x, 1e-5f) << c.pixel.x << " " << c.pixel.z;
		EXPECT_NEAR(c.expected.y, got.y, 1e-5f) << c.pixel.x << " " << c.pixel.z;
		EXPECT_NEAR(c.expected.z, got.z, 1e-5f);
		EXPECT_NEAR(c.expected.w, got.w, 1e-5f);
	}

	// Emptied again: nothing more is recorded.
	lo->reset();
	d.dispatch(*lo);
	// Clears the first draw, so that the check below sees just what the second render adds.
	rc.reset();
	d.render(&rc, &camera);
	EXPECT_TRUE(rc.commands().empty());

	d.release_line_object(*lo);
	d.dealloc_resources(rrc);
	device.release_resource_context(rrc);
}

TEST_F(LineDrawing, world_lines_use_the_camera)
{
	RenderLineObjectDrawer d(allocator, false, 0.95f, manager.get());
	RenderResourceContext* rrc = device.new_resource_context();
	d.alloc_resources(rrc);
	camera.update(1280.0f, 720.0f, -1.0f);
	LineObject* lo = d.new_line_object();
	lo->add({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFFu);
	d.dispatch(*lo);
	d.render(&rc, &camera);
	EXPECT_TRUE(test::matrices_near(camera.view() * camera.projection(), drawn_world_view_proj()));
	// The depth folds into the command's key.
	EXPECT_NE(1ull << 55, rc.commands().back().sort_key);
	d.release_line_object(*lo);
	d.dealloc_resources(rrc);
	device.release_resource_context(rrc);
}

TEST_F(LineDrawing, lines_without_a_shader_for_the_context_draw_nothing_and_stop_nothing)
{
	// Data that lacks the shader, or has it without the context drawn in: the
	// manager reported the name when the drawer was bound.
	struct Row {
		const char* what;
		const char* shader;
		const char* context;
	};
	const Row rows[] = {
	    {"a shader the data lacks", "no_such_lines", "default"},
	    {"a context the template lacks", "line_object", "line_test_context"},
	};
	camera.update(1280.0f, 720.0f, -1.0f);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		LineObjectDrawer main_side(allocator, false, 0.95f, IdString32(row.shader));
		RenderLineObjectDrawer d(allocator, main_side, manager.get());
		RenderResourceContext* rrc = device.new_resource_context();
		d.alloc_resources(rrc);
		LineObject* lo = d.new_line_object();
		lo->add({0, 0, 0}, {1, 1, 1}, 0xFFFFFFFFu);
		d.dispatch(*lo);
		// Registered after the drawer was bound: its template has no entry for it.
		rc.set_shader_context(manager->context_id(IdString32(row.context), true));
		d.render(&rc, &camera);
		// Not even the vertex upload is recorded. As each row has to leave the context empty, the
		// next can share it without a reset.
		EXPECT_TRUE(rc.commands().empty());
		EXPECT_EQ(0u, rc.render_package_stream().write_head());
		d.release_line_object(*lo);
		d.dealloc_resources(rrc);
		device.release_resource_context(rrc);
	}
}
