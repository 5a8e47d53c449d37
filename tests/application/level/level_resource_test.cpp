#include "application/level/level_resource.h"

#include "application/level/level.h"
#include "application/world/unit.h"
#include "application/world/unit_resource.h"
#include "foundation/collection/dynamic_data.h"
#include "tests/application/flow/flow_test_support.h"
#include "tests/application/level/level_test_support.h"
#include "tests/application/world/unit_test_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelvaron {

namespace level_resource_test_file {

using datagen::id32;
using datagen::id64;
using datagen::level_u32;

datagen::LevelRecord one_unit_level()
{
	datagen::LevelRecord level;
	datagen::LevelUnitRecord u;
	u.id = 0x0102030405060708ull;
	u.type = 0x1112131415161718ull;
	u.pos = {1, 2, 3};
	level.units.push_back(u);
	return level;
}

// Every section the check walks holds something: two units (the second one a
// background unit with node overrides and script data), a light, a trigger and
// a level unit node on the level flow, an effect, a spline, a volume, a
// volume unit, object sets, a nested level, a scatter brush and a story.
datagen::LevelRecord full_level()
{
	test::RecordingFlow flow("level");
	flow.source(0, test::flow_kinds::LEVEL_TRIGGER).source(1, test::flow_kinds::UNIT_SPAWNED);
	datagen::LevelRecord level;
	level.units.resize(2);
	level.units[0].object_sets = {"a", "b"};
	level.units[1].node_overrides = {datagen::LevelNodeOverrideRecord()};
	datagen::LevelItemRecord item;
	item.keys = {id32("x")};
	level.units[1].script_data = datagen::level_items({item});
	level.num_background_units = 1;
	level.lights = {{1, id32("sun")}};
	level.flow = flow.blob();
	level.triggers = {{}};
	level.triggers[0].node = 0;
	level.level_unit_nodes = {{1, 1, 0}};
	level.particle_effects = {{}};
	level.splines = {{id32("path"), {{0, 0, 0}, {1, 0, 0}}}};
	level.volumes = {{}};
	level.volumes[0].points = {{0, 0}, {1, 0}, {0, 1}};
	level.volumes[0].cap_triangles = {{0, 1, 2}};
	level.volume_units = {datagen::unit_resource(test::three_node_unit())};
	level.object_set_names = {"a", "b"};
	level.nested_levels = {{1, id64("levels/other")}};
	level.has_scatter = true;
	level.scatter = {datagen::ScatterBrushRecord()};
	level.scatter[0].placements = {datagen::ScatterPlacementRecord()};
	level.stories = datagen::level_stories({{id32("intro"), datagen::story_blob(datagen::StoryRecord())}});
	// An empty navigation mesh: three counts of 0.
	level.navmesh = datagen::Bytes(12, 0);
	// One sound scape source: its count, then a 108-byte record.
	level.sound_scape.assign(4 + 108, 0);
	level.sound_scape[0] = 1;
	return level;
}

void set_u32(datagen::Bytes& b, uint32_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void set_f32(datagen::Bytes& b, uint32_t at, float f)
{
	uint32_t v;
	memcpy(&v, &f, 4);
	set_u32(b, at, v);
}

// The errors logged while it lives.
struct Errors : test::ScopedConsole {
	std::string text() const
	{
		std::string all;
		for (const std::string& m : test::ConsoleRecorder::messages)
			all += m + "\n";
		return all;
	}
};

// The bytes each of n items at p takes.
std::string dump(DynamicData& d, const char* p, unsigned n)
{
	std::string out;
	for (unsigned i = 0; i < n; ++i) {
		const char* before = p;
		level_resource::unpack_dynamic_data(p, &d);
		out += std::to_string(p - before) + " ";
	}
	return out;
}

void load_another_version_with_returning_reports()
{
	test::ScopedReturningReports reports;
	datagen::LevelRecord record = full_level();
	record.header_overrides = {{datagen::LEVEL_VERSION_FIELD, 119}};
	test::LoadedLevel level(record);
	fprintf(stderr, "units %u, prototype %d\n", level->num_units, level->prototype_unit_resource != nullptr);
	exit(0);
}

void load_a_level_with_a_broken_volume_unit()
{
	test::ScopedReturningReports reports;
	datagen::LevelRecord record = one_unit_level();
	datagen::UnitResourceDesc broken;
	broken.version = 7;
	record.volume_units = {datagen::unit_resource(test::three_node_unit()), datagen::unit_resource(broken)};
	test::LoadedLevel level(record);
	for (const std::string& m : test::ConsoleRecorder::messages)
		fprintf(stderr, "%s\n", m.c_str());
	fprintf(stderr, "units %u, volume units %d\n", level->num_units, level->volume_unit_resources != nullptr);
	exit(0);
}

}  // namespace level_resource_test_file

using namespace level_resource_test_file;

// The writer's golden level read in place: the loaded copy keeps the blob's
// alignment of 16 and fills the two pointers at 144 and 152.
TEST(LevelResource, the_blob_is_read_in_place_with_its_loader_pointers_filled)
{
	test::LoadedLevel level(one_unit_level());
	const LevelResource& r = *level;
	EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&r) % 16);
	EXPECT_EQ(118u, r.version);
	ASSERT_EQ(1u, num_units(r));
	EXPECT_EQ(0x1112131415161718ull, units(r)[0].type.id());
	EXPECT_EQ(3.0f, units(r)[0].pos.z);
	EXPECT_EQ(nullptr, level_resource::flow(r));
	EXPECT_EQ(nullptr, navigation_mesh(r));
	uint64_t pointers[2];
	memcpy(pointers, reinterpret_cast<const char*>(&r) + 144, sizeof(pointers));
	EXPECT_EQ(reinterpret_cast<uint64_t>(r.prototype_unit_resource), pointers[0]);
	EXPECT_EQ(0u, pointers[1]);
}

// Every level has a prototype named "prototype", empty when none is embedded;
// volume units are named "volume", and without any the slot stays null.
TEST(LevelResource, the_embedded_unit_resources_are_built_and_named)
{
	test::LoadedLevel plain(one_unit_level());
	ASSERT_NE(nullptr, plain->prototype_unit_resource);
	EXPECT_EQ(IdString64("prototype"), plain->prototype_unit_resource->name());
	EXPECT_EQ(0u, plain->prototype_unit_resource->scene_graph().num_nodes());
	EXPECT_EQ(nullptr, plain->volume_unit_resources);

	datagen::LevelRecord record = one_unit_level();
	record.prototype = datagen::unit_resource(test::three_node_unit());
	record.volume_units = {datagen::unit_resource(test::three_node_unit()),
	                       datagen::unit_resource(test::three_node_unit())};
	test::LoadedLevel embedded(record);
	ASSERT_NE(nullptr, embedded->prototype_unit_resource);
	EXPECT_EQ(IdString64("prototype"), embedded->prototype_unit_resource->name());
	EXPECT_EQ(3u, embedded->prototype_unit_resource->scene_graph().num_nodes());
	ASSERT_NE(nullptr, embedded->volume_unit_resources);
	for (unsigned i = 0; i < 2; ++i)
		EXPECT_EQ(IdString64("volume"), embedded->volume_unit_resources[i]->name());
	EXPECT_EQ(3u, embedded->volume_unit_resources[1]->scene_graph().num_nodes());
}

// Items read in order: an empty item is 4 bytes, a string pads to 4, and an
// item under a key that names no table is read whole and stored nowhere.
TEST(LevelResource, dynamic_data_items_are_read_to_their_end)
{
	using datagen::LevelItemRecord;
	LevelItemRecord empty, text, lost, nested, flag;
	text.keys = {id32("name")};
	text.type = datagen::LEVEL_ITEM_STRING;
	text.text = "abcde";
	lost.keys = {id32("nowhere"), id32("value")};
	lost.number = 5.0f;
	nested.keys = {id32("table"), id32("value")};
	nested.number = 7.0f;
	flag.keys = {id32("flag")};
	flag.type = datagen::LEVEL_ITEM_BOOLEAN;
	flag.boolean = 1;
	datagen::LevelRecord record;
	record.settings = {empty, text, lost, nested, flag};
	test::LoadedLevel level(record);
	DynamicData d(memory_globals::default_allocator());
	const unsigned table = d.set_table(0, id32("table"));
	const char* p = level_settings(*level);
	uint32_t n;
	memcpy(&n, p, 4);
	ASSERT_EQ(5u, n);
	EXPECT_EQ("4 24 20 20 16 ", dump(d, p + 4, n));
	const DynamicData::Item name = d.get(0, id32("name"));
	ASSERT_EQ(unsigned(DynamicData::STRING_TYPE), name.type);
	EXPECT_EQ("abcde", std::string(static_cast<const char*>(name.pointer), strnlen(static_cast<const char*>(name.pointer), name.size)));
	EXPECT_EQ(nullptr, d.get(0, id32("value")).pointer);
	EXPECT_EQ(nullptr, d.get(0, id32("nowhere")).pointer);
	EXPECT_EQ(7.0f, *static_cast<const float*>(d.get(table, id32("value")).pointer));
	EXPECT_EQ(1u, *static_cast<const uint32_t*>(d.get(0, id32("flag")).pointer));
}

TEST(LevelResource, units_without_script_data_have_none)
{
	datagen::LevelRecord record = full_level();
	datagen::LevelItemRecord item;
	item.keys = {id32("hp")};
	item.number = 3.0f;
	record.units[0].script_data = datagen::level_items({item, item});
	record.units[1].script_data.clear();
	test::LoadedLevel level(record);
	const char* p = level_resource::dynamic_data_for_unit(*level, 0);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(2u, level_u32(datagen::Bytes(p, p + 4), 0));
	EXPECT_EQ(nullptr, level_resource::dynamic_data_for_unit(*level, 1));
}

TEST(LevelResourceDeathTest, another_version_is_reported)
{
	datagen::LevelRecord record = one_unit_level();
	record.header_overrides = {{datagen::LEVEL_VERSION_FIELD, 117}};
	EXPECT_EXIT(test::LoadedLevel{record}, testing::ExitedWithCode(1),
	            "Assertion failed: level->version == VERSION\n\nMismatch in level resource version. Expected 118, found "
	            "117");
}

// Where the report returns, the level loads empty.
TEST(LevelResourceDeathTest, a_level_of_another_version_loads_empty_after_the_report)
{
	EXPECT_EXIT(load_another_version_with_returning_reports(), testing::ExitedWithCode(0),
	            "found 119(.|\n)*units 0, prototype 1");
}

// Broken blobs are refused naming what is wrong and load as empty levels.
TEST(LevelResource, broken_blobs_are_refused_naming_the_field)
{
	using Edit = std::function<void(datagen::Bytes&)>;
	const auto header = [](uint32_t field, uint32_t value) {
		return Edit([field, value](datagen::Bytes& b) { set_u32(b, field, value); });
	};
	const auto at = [](uint32_t field, uint32_t delta, uint32_t value) {
		return Edit([field, delta, value](datagen::Bytes& b) { set_u32(b, level_u32(b, field) + delta, value); });
	};
	struct Case {
		const char* name;
		Edit edit;
		const char* error;
	} cases[] = {
	    {"truncated", [](datagen::Bytes& b) { b.resize(100); }, "shorter than the 160-byte header"},
	    {"units", header(datagen::LEVEL_NUM_UNITS, 100000), "num_units: 100000 records"},
	    {"background units", header(datagen::LEVEL_NUM_BACKGROUND_UNITS, 3), "num_background_units 3"},
	    {"node overrides", [](datagen::Bytes& b) { set_u32(b, 160 + 72 + 68, 0xFFFFFF00u); },
	     "unit 1: node_overrides_offset"},
	    {"script data", at(datagen::LEVEL_SCRIPT_DATA_OFFSET, 4, 0xFFFFFFF0u), "script data of unit 1"},
	    {"unknown item type", [](datagen::Bytes& b) { set_u32(b, level_u32(b, level_u32(b, 12) + 4) + 12, 4); },
	     "script data of unit 1: item 0 has the unknown type 4"},
	    {"light unit", at(datagen::LEVEL_LIGHT_DATA_OFFSET, 4, 2), "light 0 names unit 2 of 2"},
	    {"trigger node", at(datagen::LEVEL_TRIGGERS_OFFSET, 76, 900), "trigger 0 names flow node 900"},
	    {"level unit node unit", at(datagen::LEVEL_LEVEL_UNIT_NODES_OFFSET, 0, 2), "level unit node 0 names unit 2"},
	    {"level unit node node", at(datagen::LEVEL_LEVEL_UNIT_NODES_OFFSET, 4, 900), "level unit node 0 names flow node 900"},
	    {"effects", header(datagen::LEVEL_NUM_PARTICLE_EFFECTS, 1u << 28), "particle_effects_offset"},
	    {"spline", at(datagen::LEVEL_SPLINE_OFFSET, 4, 1u << 28), "spline 0: 268435456 points"},
	    {"cap index", at(datagen::LEVEL_VOLUME_OFFSET, 172 + 24 + 8, 3), "cap triangle 0 names point 3 of 3"},
	    {"cap offset", at(datagen::LEVEL_VOLUME_OFFSET, 164, 100), "cap_triangle_offset 100"},
	    {"volume unit", at(datagen::LEVEL_VOLUME_UNIT_LOCATIONS_OFFSET, 4, 1u << 30), "volume unit resource 0"},
	    {"set name", at(datagen::LEVEL_OBJECT_SET_NAMES_OFFSET, 0, 0xFFFFFFF0u), "object set name 0"},
	    {"set membership", at(datagen::LEVEL_UNIT_MEMBERSHIP_OFFSET, 4, 0xFFFFFFF0u), "entry 0 lists 2 sets"},
	    {"nested itself",
	     [](datagen::Bytes& b) {
		     const uint64_t self = id64("levels/test");
		     memcpy(b.data() + level_u32(b, datagen::LEVEL_NESTED_LEVELS_OFFSET) + 8, &self, 8);
	     },
	     "nested level 0 is the level itself"},
	    {"fade method", at(datagen::LEVEL_SCATTER_OFFSET, 4 + 16, 3), "scatter: brush 0: fade method 3"},
	    {"zero spawn distance", at(datagen::LEVEL_SCATTER_OFFSET, 4 + 8, 0), "brush 0: spawn distance 0"},
	    {"infinite spawn distance", at(datagen::LEVEL_SCATTER_OFFSET, 4 + 8, 0x7F800000u), "spawn distance inf"},
	    {"placements", at(datagen::LEVEL_SCATTER_OFFSET, 4 + 40, 1u << 27), "brush 0: 134217728 placements"},
	    {"flow", at(datagen::LEVEL_FLOW_OFFSET, 0, 0x10000), "flow: num_nodes 65536"},
	    {"flow image", header(datagen::LEVEL_FLOW_DYNAMIC_DATA_OFFSET, 0xFFFFFF00u), "flow_dynamic_data_offset"},
	    {"story", at(datagen::LEVEL_STORIES_OFFSET, 12, 3), "story 0:"},
	    {"navigation mesh", at(datagen::LEVEL_NAVMESH_OFFSET, 0, 1u << 20), "navmesh: "},
	    {"sound scape sources", at(datagen::LEVEL_SOUND_SCAPE_OFFSET, 0, 1000), "sound scape sources: 1000 records"},
	    {"sound scape offset", header(datagen::LEVEL_SOUND_SCAPE_OFFSET, 0xFFFFFFF0u), "sound_scape_resource_offset"},
	    {"prototype", header(datagen::LEVEL_PROTOTYPE_SIZE, 0x7FFFFFFF), "prototype_unit_resource_offset"},
	    // The loader fills the header's last fields: nothing read may lie there.
	    {"in the header", header(datagen::LEVEL_LIGHT_DATA_OFFSET, 144), "light_data_offset at 144 lies in the header"},
	};
	const datagen::Bytes whole = datagen::level_blob(full_level());
	{
		Errors errors;
		test::LoadedLevel level(whole, "levels/test");
		EXPECT_EQ("", errors.text());
		EXPECT_EQ(2u, level->num_units);
	}
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		datagen::Bytes b = whole;
		c.edit(b);
		Errors errors;
		test::LoadedLevel level(b, "levels/test");
		EXPECT_NE(std::string::npos, errors.text().find(c.error)) << errors.text();
		EXPECT_NE(std::string::npos, errors.text().find("error|Level|Level resource ")) << errors.text();
		EXPECT_EQ(0u, level->num_units);
		EXPECT_NE(nullptr, level->prototype_unit_resource);
	}
}

// The loader clears, and instances fill, the link fields of the flow's
// subroutine nodes: a section lying over one would change after its check.
TEST(LevelResource, a_section_over_a_subroutine_nodes_link_is_refused)
{
	datagen::FlowRecord flow;
	datagen::FlowImage image;
	const uint32_t enabled = image.u32(1);
	flow.nodes = {{40, {}, datagen::FlowPayload().u64(id64("sub")).u64(0).u32(0).u32(enabled).nested({}, {}, {}, {}, {})}};
	flow.image = image.bytes;
	datagen::LevelRecord record = one_unit_level();
	record.flow = datagen::flow_blob(flow);
	datagen::Bytes blob = datagen::level_blob(record);
	{
		Errors errors;
		test::LoadedLevel level(blob, "levels/test");
		EXPECT_EQ("", errors.text());
	}
	// The flow's only node follows its 60-byte header and 4-byte index; its
	// link fields 16 bytes into it, after the node header and the sub-flow's name.
	const uint32_t link = level_u32(blob, datagen::LEVEL_FLOW_OFFSET) + 64 + 16;
	set_u32(blob, level_u32(blob, datagen::LEVEL_SCRIPT_DATA_OFFSET), link);
	Errors errors;
	test::LoadedLevel level(blob, "levels/test");
	EXPECT_NE(std::string::npos, errors.text().find("overlaps the flow's subroutine node link at")) << errors.text();
	EXPECT_EQ(0u, level->num_units);
}

// An embedded unit resource its reader refuses takes the level with it,
// where the reader's report returns.
TEST(LevelResourceDeathTest, a_level_whose_embedded_unit_is_refused_loads_empty)
{
	EXPECT_EXIT(load_a_level_with_a_broken_volume_unit(), testing::ExitedWithCode(0),
	            "an embedded unit resource was refused(.|\n)*units 0, volume units 0");
}

// Nested levels are looked up by name, placed by their record after the
// parent's pose, with ids combined by XOR; a level reached again through its
// own nested levels is refused, where it nested without end.
TEST(LevelResource, nested_levels_are_placed_and_one_that_contains_itself_is_refused)
{
	datagen::LooseDatabase db = test::editor_material_database();
	datagen::LevelRecord a, b;
	a.nested_levels = {{0x10, id64("levels/b"), {1, 0, 0}, {0, 0, 0.70710678f, 0.70710678f}, {2, 2, 2}}};
	b.nested_levels = {{0x20, id64("levels/a")}};
	test::add_level(db, "levels/a", a);
	test::add_level(db, "levels/b", b);
	test::WorldServices s(1, &db);
	test::EditorMaterials materials(s.rm);
	test::LoadedResources levels(s.rm, {"levels/a", "levels/b"});
	test::TestWorld w(s);
	Errors errors;
	const Matrix4x4 pose = test::translation_matrix(0, 5, 0);
	Level* level = w->load_level(levels.level("levels/a"), pose, IdString64(0x3ull));
	EXPECT_NE(std::string::npos, errors.text().find("refused: it contains itself"))
	    << errors.text();
	ASSERT_EQ(1u, level->num_nested_levels());
	Level* nested = level->nested_level(0);
	EXPECT_EQ(0u, nested->num_nested_levels());
	EXPECT_EQ(0x13ull, nested->id().id());
	EXPECT_EQ(&nested->resource(), levels.level("levels/b"));
	// Quarter turn about z, scale 2, at (1, 0, 0) in the parent, then the parent's pose.
	const Vector3 x = transform(nested->pose(), Vector3{1, 0, 0});
	EXPECT_NEAR(1.0f, x.x, 1e-5f);
	EXPECT_NEAR(7.0f, x.y, 1e-5f);
	EXPECT_EQ(&get_nested_level_reference(*levels.level("levels/a"), 0),
	          level_resource::at<LevelNestedLevelReference>(*levels.level("levels/a"),
	                                                        levels.level("levels/a")->nested_level_reference_offset));
	w->destroy_level(*level);
}

TEST(LevelResourceDeathTest, a_nested_level_index_past_the_references_is_reported)
{
	test::LoadedLevel level(one_unit_level());
	EXPECT_EXIT(get_nested_level_reference(*level, 0), testing::ExitedWithCode(1),
	            "Assertion failed: nested_level_index < level_resource.num_nested_level_references\n\n");
}

}  // namespace kelvaron
