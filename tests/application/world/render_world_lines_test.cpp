// The world's own debug lines: each view hands its frame lines and the
// permanent lines to the world's line drawer, which draws them in one line
// list into the view's last render context, through the view camera.

#include "application/world/render_world.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/line_object.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/renderable.h"
#include "tests/application/world/line_shaders.h"
#include "tests/application/world/render_world_pair.h"
#include "tests/engine/support/near.h"
#include "tests/engine/support/test_render_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelvaron;

namespace render_world_lines_test {

// What the line drawer recorded in a dispatched frame.
struct DrawnLines {
	unsigned draws = 0;
	unsigned context = 0;
	unsigned primitives = 0;
	unsigned vertices = 0;
	Matrix4x4 world_view_proj = matrix4x4_zero();
	bool uploaded_in_same_context = false;
};

DrawnLines drawn_lines(const test::TestRenderDevice& device, const datagen::ShaderDataRecord& shader)
{
	DrawnLines out;
	std::vector<unsigned> upload_contexts;
	for (const test::TestRenderDevice::ExecutedCommand& c : device.frame()) {
		for (const test::TestRenderDevice::Package& p : c.packages) {
			if (p.type == RenderContext::UPDATE_VERTEX_BUFFER)
				upload_contexts.push_back(c.context);
			if (p.type != RenderContext::RENDER)
				continue;
			const RenderJobPackage job = p.as<RenderJobPackage>();
			if (job.batch_info.primitive_type != BatchInfo::LINE_LIST)
				continue;
			++out.draws;
			out.context = c.context;
			out.primitives = job.batch_info.primitives;
			out.vertices = job.batch_info.vertices;
			const unsigned offset = test::variable_offset(shader, 0, test::id("world_view_proj"));
			out.world_view_proj = transpose(test::matrix_at(p.payload.data() + job.shader_resource_data_offset, offset));
		}
	}
	for (unsigned c : upload_contexts)
		out.uploaded_in_same_context |= out.draws > 0 && c == out.context;
	return out;
}

// A booted renderer with the line shader, a render world made after it (its
// drawer binds the shader), a debug viewport, and a test device that keeps
// what each view dispatches.
class WorldLines : public testing::Test {
protected:
	WorldLines()
	    : shaders(*booted.ri), pair(std::make_unique<test::RenderWorldPair>(booted)),
	      view(std::make_unique<test::DebugView>(*pair)), params(view->params)
	{
		device.open(nullptr);
		pair->apply();
		params.device = &device;
		params.optional_camera = &requested;
	}
	~WorldLines() override
	{
		pair->rw.set_frustum_inspector_camera(nullptr);
		view.reset();
		pair.reset();
	}

	test::BootedRenderer booted;
	test::LineShaders shaders;
	std::unique_ptr<test::RenderWorldPair> pair;
	std::unique_ptr<test::DebugView> view;
	RenderWorld::RenderParams& params;
	test::TestRenderDevice device;
	// The requested camera looks along +y from the origin; the inspector
	// stands there turned round.
	const CameraData data{0.1f, 100.0f, 1.0f, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION};
	RenderCamera requested{data, matrix4x4_identity()};
	RenderCamera inspector{data, turned()};

private:
	static Matrix4x4 turned()
	{
		Matrix4x4 m = matrix4x4_identity();
		m.v[0] = -1.0f;
		m.v[5] = -1.0f;
		return m;
	}
};

}  // namespace render_world_lines_test

using namespace render_world_lines_test;

TEST_F(WorldLines, a_views_lines_are_drawn_once_in_its_last_context_through_the_view_camera)
{
	struct Row {
		const char* what;
		bool inspector;        // twelve frame lines: the requested camera's frustum
		unsigned permanent;    // segments of the permanent lines
		unsigned objects;      // drawn every view, a context of their own per 100
		unsigned lines;        // drawn
		unsigned context;      // the view's last context
	};
	const Row rows[] = {
	    {"no lines", false, 0, 0, 0, 0},
	    {"frame lines", true, 0, 0, 12, 0},
	    {"frame and permanent lines", true, 2, 0, 14, 0},
	    {"permanent lines stay while frame lines are drawn anew", false, 2, 0, 2, 0},
	    {"after the objects' contexts", true, 3, 250, 15, 3},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.what);
		std::vector<test::LoggedPlug> plugs(row.objects);
		std::vector<RenderPlugInterface> tables(row.objects, test::LoggedPlug::table(true));
		for (unsigned i = 0; i < row.objects; ++i) {
			plugs[i].flags = renderable::CULLING_ALWAYS_VISIBLE;
			pair->wri.create(tables[i], &plugs[i]);
		}
		pair->apply();
		LineObject& permanent = *pair->rw.permanent_lines();
		permanent.reset();
		for (unsigned i = 0; i < row.permanent; ++i)
			permanent.add({0, 5, float(i)}, {1, 5, float(i)}, 0xFF00FF00u);
		pair->rw.set_frustum_inspector_camera(row.inspector ? &inspector : nullptr);

		pair->rw.render(params);
		const DrawnLines drawn = drawn_lines(device, shaders.shader_record());
		EXPECT_EQ(row.lines ? 1u : 0u, drawn.draws) << "every line of the view in one draw";
		if (row.lines && drawn.draws == 1) {
			EXPECT_EQ(row.context, drawn.context);
			EXPECT_EQ(row.lines, drawn.primitives);
			EXPECT_EQ(2 * row.lines, drawn.vertices);
			EXPECT_TRUE(drawn.uploaded_in_same_context) << "the vertices are uploaded where they are drawn";
			const RenderCamera& view = row.inspector ? inspector : requested;
			EXPECT_TRUE(test::matrices_near(view.view() * view.projection(), drawn.world_view_proj));
		}
		EXPECT_EQ(row.permanent, permanent.line_segments().size()) << "drawing keeps the permanent lines";
		for (RenderPlugInterface& t : tables)
			pair->wri.destroy(t);
		// The plugs' render sides let go of them before they go.
		pair->apply();
	}
	pair->rw.permanent_lines()->reset();
}
