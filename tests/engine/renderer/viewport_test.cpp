// Viewport templates from a generated "viewports" entry, the main-thread
// viewports made from them and their render-side halves.

#include "engine/renderer/viewport.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/engine/support/test_render_device.h"
#include "tools/datagen/render_config_text.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using datagen::ConfigValue;
namespace rcfg = datagen::render_config;
using test::heap;

namespace {

// One template from a "viewports" entry holding a target and an alias of it.
class Viewports : public testing::Test {
protected:
	Viewports() : config(text().c_str()), t(heap())
	{
		t.load(config["viewports"]["main"], nullptr, nullptr);
	}
	// Pairs with the load in the constructor.
	~Viewports() override { t.unload(); }

	// Static because the initializer of config calls it, at a point where no member has been
	// constructed.
	static std::string text()
	{
		rcfg::RenderTarget hdr;
		hdr.name = "hdr";
		hdr.width = 1280;
		hdr.height = 720;
		hdr.format = "R16G16B16A16F";
		ConfigValue viewports = ConfigValue::object(
		    {{"main", rcfg::viewport({rcfg::render_target(hdr), rcfg::alias("output", "hdr")}, "default", "hdr",
		                             "back_buffer")}});
		return "viewports = " + viewports.text();
	}

	test::Config config;
	ViewportTemplate t;
};

// Finds nothing, which is enough here because a dimension package refers to no other object.
class NoLookup : public RenderObjectLookup {
public:
	void* lookup_object(Handle) override { return nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
};

}  // namespace

TEST_F(Viewports, a_template_takes_its_names_and_keeps_its_targets_unallocated)
{
	const ViewportData& d = t.viewport_data();
	EXPECT_EQ(IdString32("default"), d.layer_config);
	EXPECT_EQ(IdString32("hdr"), d.output_rt);
	EXPECT_EQ(IdString32("back_buffer"), d.output_dst);
	EXPECT_EQ(nullptr, d.resource_set);
	// The configuration entry gives no rectangle, so the template covers the full 0 to 1 range in
	// both directions.
	EXPECT_EQ(0.0f, d.x);
	EXPECT_EQ(0.0f, d.y);
	EXPECT_EQ(1.0f, d.width);
	EXPECT_EQ(1.0f, d.height);
	// The target and its alias count as a resource each.
	ASSERT_EQ(2u, t.render_resource_set().resources().size());
	// Loading describes the target without allocating it; a handle comes later, from
	// alloc_resources().
	EXPECT_EQ(RenderResource::NOT_INITIALIZED,
	          t.render_resource_set().resource(IdString32("hdr"))->render_resource_handle);

	ViewportData given;
	given.x = 0.25f;
	given.y = 0.5f;
	given.width = 0.5f;
	given.height = 0.5f;
	given.resource_set = nullptr;
	given.layer_config = IdString32("debug");
	// Built straight from the given data, with no configuration loaded and so no unload needed.
	ViewportTemplate made(heap(), given);
	EXPECT_EQ(0.25f, made.viewport_data().x);
	EXPECT_EQ(IdString32("debug"), made.viewport_data().layer_config);
	EXPECT_EQ(0u, ViewportData().output_dst.id());
}

TEST_F(Viewports, two_viewports_of_one_template_own_distinct_targets)
{
	Viewport a(t, heap()), b(t, heap());
	EXPECT_EQ(unsigned(Viewport::VIEWPORT_MARKER), a._marker);
	EXPECT_EQ(&t, &a.viewport_template());
	// Each render-side viewport makes its own resource set from the template's, so there are three
	// separate "hdr" objects: the template's, ta and tb.
	RenderViewport ra(a, heap()), rb(b, heap());
	RenderResource* ta = ra.resource_set().resource(IdString32("hdr"));
	RenderResource* tb = rb.resource_set().resource(IdString32("hdr"));
	EXPECT_NE(ta, tb);
	EXPECT_NE(t.render_resource_set().resource(IdString32("hdr")), ta);
	EXPECT_EQ(1280u, static_cast<RenderTarget*>(ta)->format.width);
	EXPECT_EQ(720u, static_cast<RenderTarget*>(tb)->format.height);

	test::TestRenderDevice device;
	device.open(nullptr);
	RenderResourceContext* rrc = device.new_resource_context();
	ra.alloc_resources(rrc);
	rb.alloc_resources(rrc);
	// The handles are already distinct before the device dispatches the context.
	EXPECT_NE(ta->render_resource_handle, tb->render_resource_handle);
	ra.dealloc_resources(rrc);
	rb.dealloc_resources(rrc);
	device.dispatch(1, &rrc);
	// Two targets, each allocated and released once. The aliases add no entries of their own.
	EXPECT_EQ(4u, device.resource_log().size());
	device.release_resource_context(rrc);
}

TEST_F(Viewports, the_rectangle_reaches_the_render_side_in_a_dimension_package)
{
	TraceAllocator objects("objects", heap(), true);
	StateReflectionStream srs(objects);
	StateReflectionInterface sri{&srs};
	Viewport v(t, heap());
	// Made before set_rect(), so it starts with the full rectangle and shows the new one only once
	// the package is applied.
	RenderViewport rv(v, heap());
	// With sri and a render handle set, set_rect() posts a package addressed to that handle as
	// well as storing the rectangle.
	v.sri = &sri;
	v.render_handle = 0x42;

	v.set_rect(0.0f, 0.0f, 0.5f, 1.0f);
	EXPECT_EQ(0.5f, v.viewport_data().width);
	RenderPackageStream& rps = srs.render_package_stream(0);
	RenderPackageStream::MessageHeader* h;
	void* payload;
	rps.reset_read_head();
	ASSERT_TRUE(rps.get_message(&h, &payload));
	EXPECT_EQ(unsigned(Viewport::UPDATE_DIMENSION), h->type);
	// Two unsigned values of header, 8 bytes, and four floats, 16 bytes.
	EXPECT_EQ(24u, h->size - h->data_offset);
	// Object type, handle 0x42, then x, y, width and height in little-endian order: 0.5 is
	// 0x3f000000 and 1.0 is 0x3f800000.
	const std::string golden = test::compact_hex("ffffffff 42000000 00000000 00000000 0000003f 0000803f");
	EXPECT_EQ(golden, test::masked_hex(payload, golden));

	NoLookup lookup;
	// Other package types leave the render side as it was.
	rv.update(1, static_cast<const RenderStatePackageHeader*>(payload), lookup);
	EXPECT_EQ(1.0f, rv.viewport_data().width);
	EXPECT_FLOAT_EQ(2.0f, rv.aspect_ratio(2.0f));
	rv.update(Viewport::UPDATE_DIMENSION, static_cast<const RenderStatePackageHeader*>(payload), lookup);
	EXPECT_EQ(0.5f, rv.viewport_data().width);
	// The target's ratio is scaled by width over height of the rectangle: 2.0 * 0.5 / 1.0 is 1.0,
	// where the full rectangle above left 2.0 unchanged.
	EXPECT_FLOAT_EQ(1.0f, rv.aspect_ratio(2.0f));

	const RenderContext::Viewport rc = rv.rc_viewport();
	EXPECT_EQ(0.5f, rc.width);
	EXPECT_EQ(1.0f, rc.height);
	EXPECT_EQ(0.0f, rc.min_depth);
	EXPECT_EQ(1.0f, rc.max_depth);
}

TEST_F(Viewports, an_unreflected_viewport_keeps_its_rectangle_and_sends_nothing)
{
	Viewport v(t, heap());
	// No sri has been set, so set_rect() has to store the rectangle without reaching for a stream.
	v.set_rect(0.1f, 0.2f, 0.3f, 0.4f);
	EXPECT_EQ(0.1f, v.viewport_data().x);
	EXPECT_EQ(0.4f, v.viewport_data().height);
	EXPECT_EQ(nullptr, v.sri);
}

// Every entry of a viewport is required: one left out, or of the wrong type,
// is the configuration reader's assertion, not an empty name that renders
// nothing.
TEST(ViewportTemplates, an_entry_left_out_or_of_the_wrong_type_is_the_readers_assertion)
{
	const std::string whole = "resources = [ ] layer_config = \"default\" output_rt = \"hdr\" output_dst = \"back_buffer\"";
	{
		// The complete entry loads first, so a death in the cases below comes from the one change
		// made to it.
		test::Config config(("main = { " + whole + " }").c_str());
		ViewportTemplate t(heap());
		t.load(config["main"], nullptr, nullptr);
		EXPECT_EQ(IdString32("back_buffer"), t.viewport_data().output_dst);
		t.unload();
	}
	const struct {
		// Has to occur in `whole` character for character: find() would otherwise return npos and
		// replace() would throw.
		const char* entry;
		// Empty to leave the entry out, or the same key with a value of another type.
		const char* replacement;
	} cases[] = {
	    {"resources = [ ]", ""},
	    {"resources = [ ]", "resources = { }"},
	    {"layer_config = \"default\"", ""},
	    {"output_rt = \"hdr\"", "output_rt = 3"},
	    {"output_dst = \"back_buffer\"", ""},
	};
	for (const auto& c : cases) {
		std::string text = whole;
		text.replace(text.find(c.entry), strlen(c.entry), c.replacement);
		// The block runs in a child process, so the configuration and template it builds do not
		// exist here and need no unload. The pattern accepts both type checks: is_array for the
		// resources, is_string for the names.
		EXPECT_DEATH(
		    {
			    test::Config config(("main = { " + text + " }").c_str());
			    ViewportTemplate t(heap());
			    t.load(config["main"], nullptr, nullptr);
		    },
		    "Assertion failed: is_(array|string)\\(\\)")
		    << text;
	}
}
