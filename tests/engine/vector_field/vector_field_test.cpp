// Vector fields: effects added, changed, aged and dropped; evaluation of the
// effects whose boxes meet the query's; the program checks of the
// "vector_field" resource; a world's set of named fields and its tracer
// drawing.

#include "engine/vector_field/vector_field_resource.h"
#include "engine/vector_field/vector_fields.h"

#include "engine/scene/line_object.h"
#include "engine/scene/line_object_drawer.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "tests/foundation/collection/counting_allocator.h"
#include "tools/datagen/vector_field_writer.h"
#include "tools/vmasm/vector_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvaron {

namespace vector_field_test_file {

// A program blob and the config that points at it.
struct Program {
	explicit Program(datagen::Bytes b) : bytes(std::move(b)) {}
	// The defaults give a box around any point used here and a life no test outlasts, so a test
	// spells out just the limits it is about.
	vector_field::EffectConfig config(const Vector3& min = {-1e37f, -1e37f, -1e37f},
	                                  const Vector3& max = {1e37f, 1e37f, 1e37f}, float duration = 1e37f) const
	{
		vector_field::EffectConfig c;
		// Points into `bytes`, so the config is good only while this Program lives and its bytes
		// stay unchanged.
		c.resource = reinterpret_cast<const VectorLanguageResource*>(bytes.data());
		c.resource_length = static_cast<unsigned>(bytes.size());
		c.min = min;
		c.max = max;
		c.duration = duration;
		return c;
	}
	datagen::Bytes bytes;
};

struct Field {
	Field() : data(vector_field::make(memory_globals::default_allocator())) {}
	~Field() { vector_field::destroy(memory_globals::default_allocator(), data); }
	// The field at the points, queried with their own bounds.
	std::vector<Vector3> at(const std::vector<Vector3>& points) const
	{
		// The first point starts the bounds, so `points` must not be empty.
		std::vector<Vector4I> where, result(points.size());
		Vector4I lo = vector4i(points[0].x, points[0].y, points[0].z, 0.0f), hi = lo;
		for (const Vector3& p : points) {
			where.push_back(vector4i(p.x, p.y, p.z, 0.0f));
			// The bounds grow to hold all the points. Effects are picked by this one box, so the
			// points of a query can influence which effects the others feel.
			lo = min(lo, where.back());
			hi = max(hi, where.back());
		}
		vector_field::evaluate(*data, lo, hi, unsigned(points.size()), where.data(), result.data());
		std::vector<Vector3> out;
		for (const Vector4I& r : result)
			out.push_back(vector3(r));
		return out;
	}
	Vector3 at(const Vector3& p) const { return at(std::vector<Vector3>{p})[0]; }
	VectorField* data;
};

void expect_near(const Vector3& expected, const Vector3& actual, float tolerance = 1e-5f)
{
	EXPECT_NEAR(expected.x, actual.x, tolerance);
	EXPECT_NEAR(expected.y, actual.y, tolerance);
	EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// What a field without any matching effect evaluates to.
const Vector3 ZERO = {0.0f, 0.0f, 0.0f};

}  // namespace vector_field_test_file

using namespace vector_field_test_file;

TEST(VectorField, effects_add_up_where_their_boxes_meet_the_query_and_ids_are_never_reused)
{
	Field f;
	const Program east(datagen::constant_vector_field(1, 0, 0)), up(datagen::constant_vector_field(0, 0, 2));
	expect_near(ZERO, f.at({5, 5, 5}));
	EXPECT_EQ(0u, vector_field::add(*f.data, east.config()));
	// Only about the origin.
	EXPECT_EQ(1u, vector_field::add(*f.data, up.config({-1, -1, -1}, {1, 1, 1})));
	// Both boxes hold the origin, so (1, 0, 0) and (0, 0, 2) add up.
	expect_near({1, 0, 2}, f.at({0, 0, 0}));
	expect_near({1, 0, 0}, f.at({5, 5, 5}));
	// A query box that only touches the effect's box meets it.
	expect_near({1, 0, 2}, f.at(std::vector<Vector3>{{1, 0, 0}, {3, 0, 0}})[1]);
	// This query starts at x 1.001, just past the effect's edge at 1, and loses its 2 on z. The
	// point read is the one at x 3, outside the effect's box in both queries: the query box
	// decides, not the single point.
	expect_near({1, 0, 0}, f.at(std::vector<Vector3>{{1.001f, 0, 0}, {3, 0, 0}})[1]);

	vector_field::remove(*f.data, 0);
	expect_near({0, 0, 2}, f.at({0, 0, 0}));
	EXPECT_EQ(nullptr, vector_field::resource(*f.data, 0));
	EXPECT_NE(nullptr, vector_field::resource(*f.data, 1));
	// Id 0 is free again by now, yet the new effect gets 2, so an old id cannot come to mean
	// another effect.
	EXPECT_EQ(2u, vector_field::add(*f.data, east.config()));
	// Unknown ids are ignored.
	vector_field::remove(*f.data, 0);
	vector_field::change(*f.data, 7, east.config());
	// The sum of ids 1 and 2. Had the second removal of 0 hit the new effect, x would be 0.
	expect_near({1, 0, 2}, f.at({0, 0, 0}));
}

TEST(VectorField, overlap_counts_touching_boxes_on_every_axis)
{
	// Boxes are given as centre and half extent. With halves of 1 they touch when the centres are
	// 2 apart: a box at x 2 spans 1 to 3 and meets -1 to 1 at 1. A gap on one axis is enough to
	// part them, as at 2.001.
	const Vector3 one = {1, 1, 1};
	const struct {
		Vector3 c;
		bool overlaps;
	} cases[] = {{{2, 0, 0}, true}, {{0, -2, 0}, true}, {{2, 2, 2}, true}, {{2.001f, 0, 0}, false}, {{0, 0, -2.5f}, false}};
	for (const auto& c : cases)
		EXPECT_EQ(c.overlaps, vector_field_internal::overlaps({0, 0, 0}, one, c.c, one)) << c.c.x << c.c.y << c.c.z;
}

TEST(VectorField, an_effect_lives_to_its_last_moment_and_goes_at_the_next_update)
{
	Field f;
	const Program east(datagen::constant_vector_field(1, 0, 0));
	// Nothing lies between age 0 and the end of this life, so it shows whether the limit itself
	// still counts as alive.
	vector_field::add(*f.data, east.config({-1e37f, -1e37f, -1e37f}, {1e37f, 1e37f, 1e37f}, 0.0f));
	// Duration 0: evaluated at age 0, kept by an update of no time.
	expect_near({1, 0, 0}, f.at({0, 0, 0}));
	vector_field::update(*f.data, 0.0f);
	expect_near({1, 0, 0}, f.at({0, 0, 0}));
	vector_field::update(*f.data, 0.01f);
	expect_near(ZERO, f.at({0, 0, 0}));

	vector_field::add(*f.data, east.config({-1e37f, -1e37f, -1e37f}, {1e37f, 1e37f, 1e37f}, 0.5f));
	// The age is now exactly 0.5, which a float holds without rounding, so it equals the duration
	// and the effect stays.
	vector_field::update(*f.data, 0.5f);
	expect_near({1, 0, 0}, f.at({0, 0, 0}));
	// Age 0.51 is past the duration of 0.5, and this update drops the effect.
	vector_field::update(*f.data, 0.01f);
	expect_near(ZERO, f.at({0, 0, 0}));
}

TEST(VectorField, each_effect_reads_its_own_age_and_a_change_keeps_counting_it)
{
	Field f;
	// This program gives its vector times the age of the effect in seconds, so the result shows
	// which age it was run with.
	const Program growing(datagen::growing_vector_field(1, 0, 0));
	const Program other(datagen::growing_vector_field(0, 10, 0));
	const vector_field::EffectId old = vector_field::add(*f.data, growing.config({-1e37f, -1e37f, -1e37f}, {1e37f, 1e37f, 1e37f}, 2.0f));
	vector_field::update(*f.data, 1.5f);
	// Added 1.5 s after the first one, so that the two effects have different ages in the same
	// evaluation.
	vector_field::add(*f.data, growing.config());
	vector_field::update(*f.data, 0.25f);
	// Ages 1.75 and 0.25, patched into each copy before they run as one.
	expect_near({2.0f, 0, 0}, f.at({0, 0, 0}));
	// The caller's program is never patched.
	EXPECT_EQ(0, memcmp(growing.bytes.data(), datagen::growing_vector_field(1, 0, 0).data(), growing.bytes.size()));

	// Swaps the program under the same id. The age of 1.75 s stays, and the duration of 2 s counts
	// from the first add.
	vector_field::change(*f.data, old, other.config({-1e37f, -1e37f, -1e37f}, {1e37f, 1e37f, 1e37f}, 2.0f));
	// The changed effect gives 10 * 1.75 = 17.5 on y, the untouched one 1 * 0.25 on x. Had the
	// change reset the age, y would be 0.
	expect_near({0.25f, 17.5f, 0}, f.at({0, 0, 0}));
	// Its life still ends 2 s after it was first added.
	vector_field::update(*f.data, 0.3f);
	// The changed effect has reached 2.05 s and is gone with its y; the other gives 0.25 + 0.3 =
	// 0.55.
	expect_near({0.55f, 0, 0}, f.at({0, 0, 0}));
}

TEST(VectorField, many_points_and_registers_run_through_one_scratch_area)
{
	Field f;
	// 64 registers: the scratch takes fewer points at a time.
	const Program wide(datagen::vector_field_program("copy r63, r0; add r1, r1, r63; end", 64));
	// The program takes the position from r0 by way of its highest register and adds it to r1, the
	// result, so each point should come back as its own value.
	vector_field::add(*f.data, wide.config());
	std::vector<Vector3> points;
	for (int i = 0; i < 1000; ++i)
		points.push_back({float(i), -float(i), 0.5f});
	// No two points are alike, so a batch that is skipped, mixed up or written to the wrong place
	// shows in the values.
	const std::vector<Vector3> values = f.at(points);
	for (int i = 0; i < 1000; i += 111)
		expect_near(points[i], values[i]);
	expect_near(points[999], values[999]);
}

TEST(VectorFieldResource, programs_from_data_are_checked_before_they_run)
{
	const Program good(datagen::growing_vector_field(1, 0, 0));
	// On success check() returns the number of bytes the program takes up, here the whole blob.
	// The next line gets the same number from the resource alone.
	EXPECT_EQ(good.bytes.size(), size_t(vector_field_resource::check(good.bytes.data(), unsigned(good.bytes.size()), "good").value()));
	EXPECT_EQ(good.bytes.size(), size_t(vector_field_resource::size(*good.config().resource)));

	// Takes the blob by value and overwrites one 32-bit word, so `g` stays intact and each case
	// has a single fault.
	const auto with = [](datagen::Bytes b, size_t at, uint32_t value) {
		memcpy(b.data() + at, &value, 4);
		return b;
	};
	const datagen::Bytes g = good.bytes;
	// The blob ends with its one patch entry of 8 bytes. What lies between the 16-byte header and
	// this offset is code, so table - 16 is the code's length.
	const size_t table = g.size() - 8;
	// The header words are version, register count, code length and patch count, at bytes 0, 4, 8
	// and 12. The two huge values would wrap in 32 bits: 0xFFFFFFF0 + 16 is 0, and so is
	// 0x40000000 * 8. The patched constant is placed 8 bytes before the end of the code, which is
	// too little room for it.
	const struct {
		const char* what;
		datagen::Bytes bytes;
		const char* error;
	} cases[] = {
	    {"header cut", datagen::Bytes(g.begin(), g.begin() + 12), "shorter than its 16-byte header"},
	    {"version 1", with(g, 0, 1), "not of version 2"},
	    {"one register", with(g, 4, 1), "not between 2 and 64 registers"},
	    {"65 registers", with(g, 4, 65), "not between 2 and 64 registers"},
	    {"code past the end", with(g, 8, 0xFFFFFFF0u), "past the end of the data"},
	    {"patch count past the end", with(g, 12, 0x40000000u), "past the end of the data"},
	    {"patched constant past the code", with(g, table + 4, uint32_t(table - 16 - 8)), "a patched constant past the end"},
	    {"no end", datagen::vector_field_program("add r1, r1, r0", 2), "no end"},
	    {"register 2 of 2", datagen::vector_field_program("add r1, r1, r2; end", 2), "register"},
	    {"unknown opcode", datagen::vector_field_program(".word 99; end", 2), "opcode"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const Error<unsigned> r = vector_field_resource::check(c.bytes.data(), unsigned(c.bytes.size()), "broken");
		// Has to be an ASSERT: error() is read below, and that needs a result that holds an error.
		ASSERT_TRUE(r.is_error());
		// strstr() returns null when the expected words are missing; the full message is then
		// printed.
		EXPECT_NE(nullptr, strstr(r.error(), c.error)) << r.error();
	}
}

TEST(VectorFieldResourceDeathTest, a_refused_program_stops_with_its_name)
{
	datagen::Bytes bytes = datagen::vector_field_program("add r1, r1, r0", 2);
	// Run by EXPECT_EXIT in a child process, so the exit ends the child and not the test run.
	const auto load = [&bytes] {
		SharedPtr<InputBuffer> buffer(memory_globals::default_allocator().make_new<MemoryInputBuffer>(
		                                  bytes.data(), static_cast<unsigned>(bytes.size())),
		                              memory_globals::default_allocator());
		InputArchive archive(buffer);
		vector_field_resource::load(nullptr, IdString64("fields/broken"), archive, memory_globals::default_allocator(),
		                            nullptr);
	};
	// The pattern is searched for in what the child writes to stderr, and the exit code has to be
	// 1.
	EXPECT_EXIT(load(), testing::ExitedWithCode(1), "Vector field resource .* refused: ");
}

TEST(VectorFields, fields_are_found_by_name_updated_together_and_drawn_by_the_options)
{
	const VectorFields::DebugDrawOptions defaults;
	EXPECT_EQ(0xFFFFFF00u, defaults.color);
	EXPECT_EQ(20000u, defaults.count);
	EXPECT_EQ(2.0f, defaults.lifetime);
	EXPECT_EQ(10.0f, defaults.box.x);
	EXPECT_EQ(10.0f, defaults.box.y);
	EXPECT_EQ(2.0f, defaults.box.z);
	EXPECT_EQ(0.05f, defaults.length);
	EXPECT_TRUE(defaults.field.empty());
	// 20000 points that live 2 s need 10000 new ones a second, or 166.67 in a sixtieth; the
	// fraction is cut off.
	EXPECT_EQ(166u, VectorFields::num_seeds(1.0f / 60.0f, defaults));
	VectorFields::DebugDrawOptions no_life = defaults;
	// A life of zero or less seeds nothing, where the division by it would have no usable result.
	no_life.lifetime = 0.0f;
	EXPECT_EQ(0u, VectorFields::num_seeds(1.0f / 60.0f, no_life));
	no_life.lifetime = -1.0f;
	EXPECT_EQ(0u, VectorFields::num_seeds(1.0f / 60.0f, no_life));

	LineObjectDrawer drawer(memory_globals::default_allocator(), false, 0.0f, IdString32());
	VectorFields* fields = VectorFields::make_new(memory_globals::default_allocator(), drawer);
	VectorField* wind = fields->add(IdString32("wind"));
	EXPECT_EQ(VectorField::VECTOR_FIELD_MARKER, wind->marker);
	EXPECT_EQ(wind, fields->find(IdString32("wind")));
	EXPECT_EQ(nullptr, fields->find(IdString32("rain")));
	const Program east(datagen::constant_vector_field(1, 0, 0));
	vector_field::add(*wind, east.config({-1e37f, -1e37f, -1e37f}, {1e37f, 1e37f, 1e37f}, 1.0f));
	// Updating the set ages the effects of its fields: 0.5 s is within the duration of 1 s, while
	// the second update brings the age to 1.1 s and drops the effect.
	fields->update(0.5f);
	EXPECT_EQ(1u, wind->field.effects.size());
	fields->update(0.6f);
	EXPECT_EQ(0u, wind->field.effects.size());
	fields->remove(IdString32("wind"));
	EXPECT_EQ(0u, fields->num_fields());
	// The line object belongs to the set and not to a field, so it is still there after the last
	// field is gone.
	EXPECT_EQ(1u, drawer.num_line_objects());
	VectorFields::make_delete(memory_globals::default_allocator(), fields);
	EXPECT_EQ(0u, drawer.num_line_objects()) << "the debug lines went with the set";
}

TEST(VectorFields, the_set_lives_on_its_world_s_allocator_and_its_fields_on_their_own_trace_of_the_default_one)
{
	test::CountingAllocator world;
	LineObjectDrawer drawer(memory_globals::default_allocator(), false, 0.0f, IdString32());
	VectorFields* fields = VectorFields::make_new(world, drawer);
	// The set object itself is the one block taken from the world's allocator.
	EXPECT_EQ(1, world.live);
	VectorField* wind = fields->add(IdString32("wind"));
	fields->add(IdString32("rain"));
	const Program east(datagen::constant_vector_field(1, 0, 0));
	vector_field::add(*wind, east.config());
	vector_field::add(*wind, east.config());
	EXPECT_EQ(1, world.live) << "fields, effects and programs are counted as the set's, not the world's";
	// `live` alone would miss a block that was taken and given back in between; the running total
	// does not.
	EXPECT_EQ(1, world.allocations);
	VectorFields::make_delete(world, fields);
	EXPECT_EQ(0, world.live);
}

TEST(VectorFields, tracer_points_are_seeded_in_the_box_replaced_in_turn_and_drawn_along_the_field)
{
	Field f;
	const Program east(datagen::constant_vector_field(2, 0, 0));
	vector_field::add(*f.data, east.config());
	// Asks for no new seeds but a total of 10, so the list is filled up to that size. The box has
	// its centre at z 5 and halves of 1, hence z from 4 up to but not including 6.
	vector_field::debug_draw_seed(*f.data, 0, 10, {0, 0, 5}, {1, 1, 1});
	ASSERT_EQ(10u, f.data->debug_points.size());
	for (const Vector4I& p : f.data->debug_points) {
		const Vector3 v = vector3(p);
		EXPECT_TRUE(v.x >= -1 && v.x < 1 && v.y >= -1 && v.y < 1 && v.z >= 4 && v.z < 6);
		EXPECT_EQ(0.0f, get_w(p));
	}
	// The first draw of the generator from state 0: 1013904223 / 2^32 * 2 - 1.
	EXPECT_NEAR(1013904223.0 / 4294967296.0 * 2.0 - 1.0, get_x(f.data->debug_points[0]), 1e-6);
	// Point 4 lies outside the three that the next call replaces, 0 to 2, and has to stay the same
	// to the last bit.
	const Vector3 kept = vector3(f.data->debug_points[4]);
	vector_field::debug_draw_seed(*f.data, 3, 10, {0, 0, 5}, {1, 1, 1});
	EXPECT_EQ(3u, f.data->debug_points_seed_index);
	expect_near(kept, vector3(f.data->debug_points[4]), 0.0f);
	vector_field::debug_draw_seed(*f.data, 9, 10, {0, 0, 5}, {1, 1, 1});
	// Starting at 3, nine seeds replace points 3 to 9 and then 0 and 1, which leaves the index at
	// (3 + 9) % 10 = 2.
	EXPECT_EQ(2u, f.data->debug_points_seed_index);

	LineObject lines(memory_globals::default_allocator(), 0);
	// Saved first, because the update moves the points as well as drawing them.
	const Vector3 before = vector3(f.data->debug_points[0]);
	vector_field::debug_draw_update(*f.data, lines, 0.05f, 0.5f, 0xFFFFFF00u);
	ASSERT_EQ(10u, lines.line_segments().size());
	expect_near(before, lines.line_segments()[0].p0);
	// The line is 0.05 long although the field's speed is 2: the field gives its direction, not
	// its length.
	expect_near(before + Vector3{0.05f, 0, 0}, lines.line_segments()[0].p1);
	// The point itself moves by speed times time, 2 * 0.5 = 1.
	expect_near(before + Vector3{1.0f, 0, 0}, vector3(f.data->debug_points[0]));
	// A smaller total cuts the list down from 10 to 4.
	vector_field::debug_draw_seed(*f.data, 0, 4, {0, 0, 5}, {1, 1, 1});
	EXPECT_EQ(4u, f.data->debug_points.size());
}

TEST(VectorFieldsDeathTest, a_second_field_of_a_name_and_removing_a_missing_one_are_reported)
{
	// The drawer is declared before the fields, since they are built on it and have to go first.
	const auto twice = [] {
		LineObjectDrawer drawer(memory_globals::default_allocator(), false, 0.0f, IdString32());
		VectorFields fields(memory_globals::default_allocator(), drawer);
		fields.add(IdString32("wind"));
		fields.add(IdString32("wind"));
	};
	// The parentheses and brackets are escaped because the text is a regular expression; the name
	// shows up as eight hex digits of its hash.
	EXPECT_EXIT(twice(), testing::ExitedWithCode(1),
	            "Assertion failed: find_internal\\(name\\) == nullptr\n\nDuplicate field name #ID\\[[0-9a-f]{8}\\]");
	// The set is empty, so any name will do to reach the report.
	const auto missing = [] {
		LineObjectDrawer drawer(memory_globals::default_allocator(), false, 0.0f, IdString32());
		VectorFields fields(memory_globals::default_allocator(), drawer);
		fields.remove(IdString32("wind"));
	};
	EXPECT_EXIT(missing(), testing::ExitedWithCode(1), "Field not found #ID\\[[0-9a-f]{8}\\]");
}

}  // namespace kelvaron
