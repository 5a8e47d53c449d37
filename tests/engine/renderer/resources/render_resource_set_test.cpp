// Resource sets loaded from generated resource lists: sizes, formats and
// branches, targets that follow another, copies and unloading by ownership.

#include "engine/renderer/resources/render_resource_set.h"

#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/engine/support/test_render_device.h"
#include "tools/datagen/render_config_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
using datagen::ConfigValue;
namespace rcfg = datagen::render_config;
using test::heap;

namespace {

// A resource list as the render configuration holds it.
class ResourceList {
public:
	// Writes the nodes out as configuration text and parses them again, so the tests go through
	// the same parser as a list in a file.
	explicit ResourceList(std::vector<ConfigValue> nodes)
	    : _config(("list = " + ConfigValue::array(std::move(nodes)).text()).c_str())
	{
	}
	// Refers into _config, so the ResourceList has to outlive the use of the item.
	ConstConfigItem list() const { return _config["list"]; }

private:
	test::Config _config;
};

// The cast is unchecked: the caller has to know that the name stands for a render target. An
// unknown name does not return at all but ends in the assertion of resource().
const RenderTarget& target(const RenderResourceSet& set, const char* name)
{
	return *static_cast<const RenderTarget*>(set.resource(IdString32(name)));
}

const TextureImage& texture(const RenderResourceSet& set, const char* name)
{
	return *static_cast<const TextureImage*>(set.resource(IdString32(name)));
}

// An absent optional leaves the key out of the node. The height is never given, so it comes out as
// 0xFFFFFFFF.
ConfigValue sized(const char* name, std::optional<int> width, std::optional<int> align)
{
	rcfg::RenderTarget t;
	t.name = name;
	t.width = width;
	t.width_align = align;
	return rcfg::render_target(t);
}

// The device, a resource context from it, and a way to dispatch it.
struct Device {
	Device()
	{
		// Opened before the context is made, so the back buffer already has its index.
		device.open(nullptr);
		rrc = device.new_resource_context();
	}
	~Device() { device.release_resource_context(rrc); }
	// The reset empties the stream, so the next dispatch sends only what was recorded since, and
	// returns the indices of deallocated resources.
	void dispatch()
	{
		device.dispatch(1, &rrc);
		rrc->reset();
	}
	test::TestRenderDevice device;
	RenderResourceContext* rrc;
};

}  // namespace

TEST(RenderResourceSets, plain_targets_are_sized_aligned_or_taken_from_a_setting)
{
	// The fractions show that sizes are cut, not rounded: 1280.9 gives 1280. flat is not used by
	// these cases.
	test::RenderGlobals globals("size = [1280.9, 720.2]\nflat = 3");
	struct Case {
		ConfigValue node;
		unsigned width, height;
	};
	// The setting wins over the width of 640. If the setting does not exist, the width is used and
	// aligned as usual: (640 - 1) / 256 + 1 = 3, times 256 is 768.
	rcfg::RenderTarget from_setting;
	from_setting.name = "t";
	from_setting.width = 640;
	from_setting.width_align = 256;
	from_setting.size_from_render_setting = "size";
	rcfg::RenderTarget no_setting = from_setting;
	no_setting.size_from_render_setting = "nothing";
	// The generator's struct takes whole numbers only, so values of the wrong type are put into
	// the finished node.
	ConfigValue float_width = sized("t", std::nullopt, std::nullopt);
	float_width.set("width", ConfigValue::number(1280.5)).set("height", ConfigValue::integer(720));
	ConfigValue float_align = sized("t", 1281, std::nullopt);
	float_align.set("width_align", ConfigValue::number(256.5));
	// An absent size is -1 and shows as 0xFFFFFFFF in the unsigned format. Aligning computes (size
	// - 1) / alignment + 1, times the alignment: 1280 gives 4 + 1 = 5 times 256 and stays, 1281
	// gives 5 + 1 = 6 times 256 = 1536. With alignment 1 even -1 stays as it is.
	const Case cases[] = {
	    {sized("t", std::nullopt, std::nullopt), 0xFFFFFFFFu, 0xFFFFFFFFu},
	    {sized("t", std::nullopt, 8), 8, 0xFFFFFFFFu},  // (-1 - 1) / 8 + 1 = 1, times 8
	    {sized("t", 1280, 256), 1280, 0xFFFFFFFFu},
	    {sized("t", 1281, 256), 1536, 0xFFFFFFFFu},
	    {float_width, 0xFFFFFFFFu, 720},           // a width that is no integer counts as absent
	    {float_align, 1281, 0xFFFFFFFFu},          // an alignment that is no integer is 1
	    {rcfg::render_target(from_setting), 1280, 720},
	    {rcfg::render_target(no_setting), 768, 0xFFFFFFFFu},
	};
	for (const Case& c : cases) {
		ResourceList l({c.node});
		RenderResourceSet set(heap());
		// The null arguments are the resource manager, the resource context and the parent set.
		// Without a context the entries are described but not allocated.
		set.load(l.list(), nullptr, nullptr, nullptr);
		EXPECT_EQ(c.width, target(set, "t").format.width) << c.node.text();
		EXPECT_EQ(c.height, target(set, "t").format.height) << c.node.text();
	}
}

TEST(RenderResourceSets, targets_take_format_type_clear_colour_and_hint)
{
	rcfg::RenderTarget cube;
	cube.name = "cube";
	cube.image_type = "image_cube";
	cube.format = "R16G16B16A16F";
	cube.mip_levels = 5;
	cube.layers = 4;  // read for 3D targets only
	cube.hint_needs_clearing = true;
	// The list has the order alpha, red, green, blue.
	cube.clear_color = std::array<double, 4>{1, 0, 0, 0};
	rcfg::RenderTarget volume;
	volume.name = "volume";
	volume.image_type = "image_3d";
	volume.layers = 4;
	volume.format = "R8";  // a render-target-only name
	rcfg::RenderTarget plain;
	plain.name = "plain";
	// Mixes whole and fractional numbers to show that both are read: alpha 0.5, red 1, green 0.25,
	// blue 0.
	ConfigValue integer_colour = rcfg::render_target(plain);
	integer_colour.set("clear_color", ConfigValue::array({ConfigValue::number(0.5), ConfigValue::integer(1),
	                                                      ConfigValue::number(0.25), ConfigValue::integer(0)}));
	ResourceList l({rcfg::render_target(cube), rcfg::render_target(volume), integer_colour});
	RenderResourceSet set(heap());
	set.load(l.list(), nullptr, nullptr, nullptr);

	const RenderTarget& c = target(set, "cube");
	EXPECT_EQ(RenderResource::RENDER_TARGET, c.type);
	EXPECT_EQ(ImageFormat::IMAGECUBE, c.format.type);
	// A cube has its six faces as layers, whatever the node says.
	EXPECT_EQ(6u, c.format.layers);
	EXPECT_EQ(5u, c.format.mip_levels);
	EXPECT_EQ(ImageFormat::PF_R16G16B16A16F, c.format.pixel_format);
	EXPECT_TRUE(c.hint_needs_clearing());
	// Alpha comes first: opaque black.
	EXPECT_EQ(0.0f, c.clear_color().r);
	EXPECT_EQ(0.0f, c.clear_color().g);
	EXPECT_EQ(0.0f, c.clear_color().b);
	EXPECT_EQ(1.0f, c.clear_color().a);

	const RenderTarget& v = target(set, "volume");
	EXPECT_EQ(ImageFormat::IMAGE3D, v.format.type);
	EXPECT_EQ(4u, v.format.layers);
	EXPECT_EQ(ImageFormat::PF_R8, v.format.pixel_format);
	EXPECT_FALSE(v.hint_needs_clearing());

	const RenderTarget& p = target(set, "plain");
	// From here on the defaults of a node with nothing but a name and a colour: a 2D image with
	// one layer, one mip level and an unknown format.
	EXPECT_EQ(ImageFormat::IMAGE2D, p.format.type);
	EXPECT_EQ(1u, p.format.layers);
	EXPECT_EQ(1u, p.format.mip_levels);
	EXPECT_EQ(ImageFormat::PF_UNKNOWN, p.format.pixel_format);
	EXPECT_EQ(1.0f, p.clear_color().r);
	EXPECT_EQ(0.25f, p.clear_color().g);
	EXPECT_EQ(0.0f, p.clear_color().b);
	EXPECT_EQ(0.5f, p.clear_color().a);
}

TEST(RenderResourceSets, textures_from_the_list_are_empty_images)
{
	rcfg::Texture cube{"cube", "", "image_cube", 64, 64, 7, "R8G8B8A8"};
	rcfg::Texture volume{"volume", "", "image_3d", 8, 8, std::nullopt, "R32F"};
	rcfg::Texture odd{"odd", "", "", std::nullopt, std::nullopt, std::nullopt, "R8"};
	ResourceList l({rcfg::texture(cube), rcfg::texture(volume), rcfg::texture(odd)});
	RenderResourceSet set(heap());
	set.load(l.list(), nullptr, nullptr, nullptr);

	const TextureImage& c = texture(set, "cube");
	EXPECT_EQ(RenderResource::TEXTURE, c.type);
	EXPECT_EQ(ImageFormat::IMAGECUBE, c.format.type);
	EXPECT_EQ(6u, c.format.layers);
	EXPECT_EQ(64u, c.format.width);
	EXPECT_EQ(7u, c.format.mip_levels);
	EXPECT_EQ(ImageFormat::PF_R8G8B8A8, c.format.pixel_format);
	// The list describes the image only; there is no pixel data behind it.
	EXPECT_EQ(0u, c.surfaces.size());
	// No 3D textures from the list: "image_3d" gives a 2D texture.
	EXPECT_EQ(ImageFormat::IMAGE2D, texture(set, "volume").format.type);
	EXPECT_EQ(1u, texture(set, "volume").format.layers);
	EXPECT_EQ(ImageFormat::PF_R32F, texture(set, "volume").format.pixel_format);
	// A render-target-only name is not a texture format; it is not diagnosed.
	EXPECT_EQ(ImageFormat::PF_UNKNOWN, texture(set, "odd").format.pixel_format);
	// An absent width ends as -1 here too, as for targets.
	EXPECT_EQ(0xFFFFFFFFu, texture(set, "odd").format.width);
	EXPECT_EQ(1u, texture(set, "odd").format.mip_levels);
}

TEST(RenderResourceSets, branches_test_the_platform_as_substring_or_whole_name)
{
	// The first text holds the render settings, the second the render capabilities that branches
	// ask for.
	test::RenderGlobals globals("hdr = true", "compute = false");
	// Builds a static_branch node from its conditions; {} leaves settings or capabilities unset.
	auto branch = [](std::optional<ConfigValue> platform, std::optional<ConfigValue> platforms, ConfigValue settings,
	                 ConfigValue caps, bool with_fail = true) {
		rcfg::Branch b;
		b.platform = std::move(platform);
		b.platforms = std::move(platforms);
		b.render_settings = std::move(settings);
		b.render_caps = std::move(caps);
		// Each side adds one target named after itself, so the name found in the set tells which
		// side was taken.
		b.pass = std::vector<ConfigValue>{sized("pass", 1, std::nullopt)};
		if (with_fail)
			b.fail = std::vector<ConfigValue>{sized("fail", 1, std::nullopt)};
		return rcfg::static_branch(b);
	};
	ConfigValue hdr_on = ConfigValue::object({{"hdr", ConfigValue::boolean(true)}});
	ConfigValue compute_on = ConfigValue::object({{"compute", ConfigValue::boolean(true)}});
	struct Case {
		ConfigValue node;
		const char* taken;  // null: nothing added
	};
	// A string passes if the platform name, ps4 here, occurs anywhere in it, so even xps4y does.
	// An array needs an element equal to the name. All conditions given have to hold: hdr is true,
	// but together with compute, which is false, or with another platform the branch fails.
	const Case cases[] = {
	    {branch(ConfigValue::string("win32 ps4"), std::nullopt, {}, {}), "pass"},
	    {branch(ConfigValue::string("xps4y"), std::nullopt, {}, {}), "pass"},
	    {branch(std::nullopt, ConfigValue::strings({"xps4y"}), {}, {}), "fail"},
	    {branch(std::nullopt, ConfigValue::strings({"win32", "ps4"}), {}, {}), "pass"},
	    {branch(std::nullopt, ConfigValue::strings({"win32"}), {}, {}), "fail"},
	    // "platforms" is looked at only when "platform" is not a string.
	    {branch(ConfigValue::string("ps4"), ConfigValue::strings({"win32"}), {}, {}), "pass"},
	    {branch(std::nullopt, std::nullopt, hdr_on, {}), "pass"},
	    {branch(std::nullopt, std::nullopt, hdr_on, compute_on), "fail"},
	    {branch(ConfigValue::string("win32"), std::nullopt, hdr_on, {}), "fail"},
	    // The chosen list is absent: nothing, and no error.
	    {branch(ConfigValue::string("win32"), std::nullopt, {}, {}, false), nullptr},
	};
	for (const Case& c : cases) {
		ResourceList l({c.node});
		RenderResourceSet set(heap());
		set.load(l.list(), nullptr, nullptr, nullptr);
		ASSERT_EQ(c.taken ? 1u : 0u, set.resources().size()) << c.node.text();
		if (c.taken) {
			EXPECT_TRUE(set.has_resource(IdString32(c.taken))) << c.node.text();
		}
	}
}

TEST(RenderResourceSets, a_dependent_target_is_sized_from_its_base_when_allocated)
{
	rcfg::RenderTarget full;
	full.name = "full";
	full.width = 1280;
	full.height = 720;
	full.format = "R8G8B8A8";
	rcfg::RenderTarget half;
	half.name = "half";
	half.depends_on = "full";
	half.w_scale = 0.5;
	half.h_scale = 0.5;
	// 1280 * 0.5 = 640 is already ten times 64 and stays; only the height is raised.
	half.width_align = 64;
	half.height_align = 64;
	ResourceList l({rcfg::render_target(full), rcfg::render_target(half)});
	// Declared before the set, so the set is destroyed first, while the device still exists.
	Device d;
	RenderResourceSet set(heap());
	// With a context given, load also allocates what it has loaded. That is why two packages are
	// logged below without a call to alloc_resources.
	set.load(l.list(), nullptr, d.rrc, nullptr);

	const auto& h = static_cast<const DependentRenderTarget&>(target(set, "half"));
	EXPECT_EQ(RenderResource::DEPENDENT_RENDER_TARGET, h.type);
	EXPECT_EQ(&target(set, "full"), h.depends_on());
	EXPECT_EQ(640u, h.format.width);
	EXPECT_EQ(384u, h.format.height);  // 360 raised to a multiple of 64
	d.dispatch();
	EXPECT_EQ(2u, d.device.resource_log().size());

	// Needed before the set is destroyed: a set whose own resources still have handles ends in an
	// assertion. The objects themselves stay, so h can still be read afterwards.
	set.dealloc_resources(d.rrc);
	d.dispatch();
	EXPECT_EQ(RenderResource::NOT_INITIALIZED, h.render_resource_handle);
}

TEST(RenderResourceSets, a_dependent_target_may_follow_one_of_the_parent_set)
{
	rcfg::RenderTarget full;
	full.name = "full";
	full.width = 800;
	full.height = 600;
	ResourceList parent_list({rcfg::render_target(full)});
	RenderResourceSet parent(heap());
	parent.load(parent_list.list(), nullptr, nullptr, nullptr);

	rcfg::RenderTarget quarter;
	quarter.name = "quarter";
	quarter.depends_on = "full";
	quarter.w_scale = 0.25;
	ResourceList l({rcfg::render_target(quarter)});
	RenderResourceSet set(heap());
	// full is not in this list, so the base is found in the parent set. The dependent target keeps
	// a pointer to the parent's object, which therefore has to outlive it.
	set.load(l.list(), nullptr, nullptr, &parent);
	const auto& q = static_cast<const DependentRenderTarget&>(target(set, "quarter"));
	EXPECT_EQ(&target(parent, "full"), q.depends_on());
	EXPECT_FLOAT_EQ(0.25f, q.scale().x);
	// A scale that is not given is 1.
	EXPECT_FLOAT_EQ(1.0f, q.scale().y);
}

TEST(RenderResourceSets, copies_own_new_objects_and_unload_keeps_what_is_not_owned)
{
	RenderTarget external(RenderResource::RENDER_TARGET);
	rcfg::RenderTarget a;
	a.name = "a";
	a.width = 16;
	rcfg::Texture t{"t", "", "", 4, 4, std::nullopt, "R8G8B8A8"};
	ResourceList l({rcfg::render_target(a), rcfg::texture(t), rcfg::alias("to_a", "a"),
	                rcfg::alias("to_back", "back_buffer")});
	RenderResourceSet set(heap());
	// Registered before load, because an alias is resolved when its node is read and the name has
	// to exist by then.
	set.register_external(IdString32("back_buffer"), &external);
	set.load(l.list(), nullptr, nullptr, nullptr);
	// One external, two loaded resources and two aliases.
	ASSERT_EQ(5u, set.resources().size());
	// An alias is an entry of its own that points at the same object, not a second resource.
	EXPECT_EQ(set.resource(IdString32("a")), set.resource(IdString32("to_a")));
	EXPECT_EQ(&external, set.resource(IdString32("to_back")));

	RenderResourceSet copy(heap(), set);
	ASSERT_EQ(5u, copy.resources().size());
	// Owned entries are new objects with the same description, not yet allocated.
	EXPECT_NE(set.resource(IdString32("a")), copy.resource(IdString32("a")));
	EXPECT_EQ(16u, target(copy, "a").format.width);
	EXPECT_NE(set.resource(IdString32("t")), copy.resource(IdString32("t")));
	EXPECT_EQ(ImageFormat::PF_R8G8B8A8, texture(copy, "t").format.pixel_format);
	// What the set does not own is shared: externals and aliases (an alias still
	// points at the original's object).
	EXPECT_EQ(&external, copy.resource(IdString32("back_buffer")));
	EXPECT_EQ(set.resource(IdString32("a")), copy.resource(IdString32("to_a")));

	// Only owned entries are allocated, by ascending name id.
	Device d;
	copy.alloc_resources(d.rrc);
	d.dispatch();
	std::vector<std::string> lines = d.device.resource_lines();
	// Two of the five entries. Allocating the aliases or the external as well would record the
	// same object twice or touch one that belongs to someone else.
	ASSERT_EQ(2u, lines.size());
	// The order depends on the ids, which need not sort like the names, so the expected first line
	// is worked out rather than written down.
	const bool a_first = IdString32("a").id() < IdString32("t").id();
	EXPECT_EQ(a_first ? "ALLOC_RENDER_TARGET" : "ALLOC_TEXTURE", lines[0].substr(0, lines[0].find(' ')));
	// The copy's own objects must have given their handles back before they are destroyed.
	copy.dealloc_resources(d.rrc);
	d.dispatch();

	copy.unload();
	set.unload();
	// unload removes the two owned entries; the external and the aliases keep their names.
	ASSERT_EQ(3u, set.resources().size());
	EXPECT_TRUE(set.has_resource(IdString32("back_buffer")));
	EXPECT_TRUE(set.has_resource(IdString32("to_a")));
	EXPECT_TRUE(set.has_resource(IdString32("to_back")));
	EXPECT_FALSE(set.has_resource(IdString32("a")));
	EXPECT_EQ(3u, copy.resources().size());
}

TEST(RenderResourceSets, externals_of_a_later_set_replace_earlier_names)
{
	// v2 and g2 share a name but are different objects, so the lookup shows which registration
	// won.
	RenderTarget g1(RenderResource::RENDER_TARGET), g2(RenderResource::RENDER_TARGET), v2(RenderResource::RENDER_TARGET);
	RenderResourceSet global(heap()), viewport(heap()), gathered(heap());
	global.register_external(IdString32("one"), &g1);
	global.register_external(IdString32("two"), &g2);
	viewport.register_external(IdString32("two"), &v2);
	// Takes over the entries of a whole set as externals. The order of the two calls decides: two
	// points at v2 because viewport comes last.
	gathered.register_external(&global);
	gathered.register_external(&viewport);
	ASSERT_EQ(2u, gathered.resources().size());
	EXPECT_EQ(&g1, gathered.resource(IdString32("one")));
	EXPECT_EQ(&v2, gathered.resource(IdString32("two")));
	gathered.unload();
	// Nothing gathered is owned, so unload has nothing to remove.
	EXPECT_EQ(2u, gathered.resources().size());
}

TEST(RenderResourceSets, a_second_node_of_a_name_adds_a_second_entry)
{
	ResourceList l({sized("same", 8, std::nullopt), sized("same", 16, std::nullopt)});
	RenderResourceSet set(heap());
	set.load(l.list(), nullptr, nullptr, nullptr);
	// Unlike register_external, which replaces an entry of the same name, loading keeps both.
	EXPECT_EQ(2u, set.resources().size());
	const unsigned w = target(set, "same").format.width;
	// Which of the two a lookup finds is not fixed, so either width is accepted.
	EXPECT_TRUE(w == 8 || w == 16);
}

TEST(RenderResourceSets, reloading_a_texture_repoints_loaded_entries_only)
{
	TextureImage old_image(heap()), new_image(heap());
	RenderResourceSet set(heap());
	set.register_external(IdString32("shared"), &old_image);
	// The entry does point at the old image and is passed over only because it was registered as
	// an external.
	set.reload_resource(&old_image, &new_image);
	// Externals are not the set's to repoint.
	EXPECT_EQ(&old_image, set.resource(IdString32("shared")));
}

// Lookups remembered with a version stand while the set shows it: every
// change of an entry gives a new one, and no two sets ever share one.
TEST(RenderResourceSets, every_change_of_the_entries_gives_a_version_no_set_had)
{
	RenderTarget a(RenderResource::RENDER_TARGET), b(RenderResource::RENDER_TARGET);
	// One owned entry and one alias, so that unload has something to remove and something to keep.
	ResourceList l({sized("own", 8, std::nullopt), rcfg::alias("to_own", "own")});
	std::vector<uint64_t> seen;
	// Tells whether the version is new and remembers it in the same step. Ask only once per
	// change, since a second call for the same version gives false.
	const auto fresh = [&seen](uint64_t v) {
		const bool is_new = std::find(seen.begin(), seen.end(), v) == seen.end();
		seen.push_back(v);
		return is_new;
	};
	RenderResourceSet set(heap());
	EXPECT_TRUE(fresh(set.version()));
	set.register_external(IdString32("x"), &a);
	EXPECT_TRUE(fresh(set.version())) << "an entry added";
	// Same name, other object: the number of entries does not change, so a version built on the
	// count would miss this.
	set.register_external(IdString32("x"), &b);
	EXPECT_TRUE(fresh(set.version())) << "an entry pointed elsewhere";
	set.load(l.list(), nullptr, nullptr, nullptr);
	EXPECT_TRUE(fresh(set.version())) << "entries loaded";
	// No entry points at a any more, as x was moved to b, yet the reload still gives a new
	// version.
	set.reload_resource(&a, &b);
	EXPECT_TRUE(fresh(set.version())) << "a reload";
	set.unload();
	EXPECT_TRUE(fresh(set.version())) << "owned entries removed";
	// Read without going through fresh, because this version has been seen already and should now
	// stay the same.
	const uint64_t kept = set.version();
	EXPECT_EQ(&b, set.resource(IdString32("x")));
	EXPECT_TRUE(set.has_resource(IdString32("to_own")));
	EXPECT_EQ(kept, set.version()) << "lookups change nothing";
	// The sets of each round are destroyed before the next, and the new ones may well get the same
	// addresses. A version tied to the address or counted from a fixed start in each set would
	// repeat here.
	for (int i = 0; i < 3; ++i) {
		RenderResourceSet other(heap());
		EXPECT_TRUE(fresh(other.version())) << "a set made where another one was";
		RenderResourceSet copy(heap(), set);
		EXPECT_TRUE(fresh(copy.version())) << "a copy";
	}
}

TEST(RenderResourceSetsDeathTest, bad_lists_and_misuse_are_reported_with_their_text)
{
	// Builds the settings, the list and the set inside the call, so everything happens in the
	// child process of EXPECT_EXIT and the test itself goes on after each fatal error.
	auto load = [](std::vector<ConfigValue> nodes, ResourceManager* rm = nullptr) {
		test::RenderGlobals globals("flat = 3");
		ResourceList l(std::move(nodes));
		RenderResourceSet set(heap());
		set.load(l.list(), rm, nullptr, nullptr);
	};
	// Has a list to take but none of the four conditions that could decide for it.
	rcfg::Branch none;
	none.pass = std::vector<ConfigValue>{};
	EXPECT_EXIT(load({rcfg::static_branch(none)}), testing::ExitedWithCode(1),
	            "Assertion failed: node\\[\"platform\"\\].is_string\\(\\) \\|\\| node\\[\"platforms\"\\].is_array\\(\\) "
	            "\\|\\| node\\[\"render_settings\"\\].is_object\\(\\) \\|\\| node\\[\"render_caps\"\\].is_object\\(\\)"
	            "\n\nstatic_branch without proper condition found in resource set");
	// An alias cannot refer forward: the name it stands for has to be in the set before the alias
	// node is read.
	EXPECT_EXIT(load({rcfg::alias("late", "early")}), testing::ExitedWithCode(1),
	            "Assertion failed: _resources.has\\(aliased_resource_id\\)\n\n"
	            "The alias 'late' refers to a non-existing resource 'early'. It it not declared yet\\?");
	rcfg::RenderTarget dependent;
	dependent.name = "d";
	dependent.depends_on = "nowhere";
	// Without a parent set, only the entries loaded so far can serve as base.
	EXPECT_EXIT(load({rcfg::render_target(dependent)}), testing::ExitedWithCode(1),
	            "Failed looking up dependent render target: nowhere");
	rcfg::RenderTarget bad_format;
	bad_format.name = "b";
	bad_format.format = "R5G6B5";
	EXPECT_EXIT(load({rcfg::render_target(bad_format)}), testing::ExitedWithCode(1),
	            "Assertion failed: format_lookup.has\\(format_str\\)\n\n"
	            "Failed looking up pixel format, unknown format: R5G6B5");
	rcfg::RenderTarget flat;
	flat.name = "f";
	// This setting exists but is the plain number 3. A setting that does not exist at all is no
	// error and falls back to the width of the node.
	flat.size_from_render_setting = "flat";
	EXPECT_EXIT(load({rcfg::render_target(flat)}), testing::ExitedWithCode(1),
	            "Assertion failed: v.is_array\\(\\)\n\n"
	            "Render setting pointed to by size_from_render_setting needs has to be an array.");
	rcfg::Texture from_file{"tex", "textures/rock"};
	// Loading from a file needs a resource manager, and load passes none unless told to.
	EXPECT_EXIT(load({rcfg::texture(from_file)}), testing::ExitedWithCode(1),
	            "Assertion failed: resource_manager\n\n"
	            "RenderResourceSet wants to load a texture resource but no ResourceManager is supplied.");
	// A type that no branch of the loader knows creates no object, which the assertion on the
	// entry catches.
	EXPECT_EXIT(load({ConfigValue::object({{"type", ConfigValue::string("mesh")},
	                                       {"name", ConfigValue::string("m")}})}),
	            testing::ExitedWithCode(1), "Assertion failed: resource.resource\n\n");
	// A base that is no render target is not read as one.
	rcfg::Texture base{"base", "", "", 8, 8};
	dependent.depends_on = "base";
	EXPECT_EXIT(load({rcfg::texture(base), rcfg::render_target(dependent)}), testing::ExitedWithCode(1),
	            "Failed looking up dependent render target: base");
	rcfg::RenderTarget one;
	one.name = "o";
	one.size_from_render_setting = "one";
	// Needs settings of its own, as load always sets up flat = 3. The array has a width but no
	// height.
	auto short_setting = [&one] {
		test::RenderGlobals globals("one = [640.0]");
		ResourceList l({rcfg::render_target(one)});
		RenderResourceSet set(heap());
		set.load(l.list(), nullptr, nullptr, nullptr);
	};
	EXPECT_EXIT(short_setting(), testing::ExitedWithCode(1),
	            "Assertion failed: v.size\\(\\) >= 2\n\n"
	            "Render setting pointed to by size_from_render_setting needs a width and a height.");
	// The alignment is a divisor in the rounding, so 0 is caught by an assertion instead of being
	// used.
	EXPECT_EXIT(load({sized("zero", 100, 0)}), testing::ExitedWithCode(1),
	            "Assertion failed: alignment != 0\n\nResource set alignment 0 in 'width_align' taken as 1");

	// Lives in the test itself, since only the lookup has to fail. Use has_resource first where a
	// name may be absent.
	RenderResourceSet set(heap());
	EXPECT_EXIT(set.resource(IdString32("missing")), testing::ExitedWithCode(1),
	            "Assertion failed: _resources.has\\(name\\)\n\nResource set does not contain the resource named");

	// A set destroyed while one of its own targets is still allocated.
	auto still_allocated = [] {
		ResourceList l({sized("t", 8, std::nullopt)});
		Device d;
		RenderResourceSet s(heap());
		s.load(l.list(), nullptr, d.rrc, nullptr);
	};
	EXPECT_EXIT(still_allocated(), testing::ExitedWithCode(1),
	            "Assertion failed: it->second.resource->render_resource_handle == "
	            "RenderResource::NOT_INITIALIZED\n\n");
}
