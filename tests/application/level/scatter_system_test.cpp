#include "application/level/scatter_system.h"

#include "application/level/scatter_resource.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/random.h"
#include "tests/application/level/scatter_test_support.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/scatter_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <limits>
#include <set>
#include <vector>

namespace kelvaron {

namespace scatter_system_test_file {

using ScatterBrushId = ScatterSystem::ScatterBrushId;

const Quaternion& none_turned() { return quaternion_identity(); }

// A scatter section as a level holds it, 4-byte aligned.
struct Section {
	explicit Section(const std::vector<datagen::ScatterBrushRecord>& brushes)
	{
		const datagen::Bytes b = datagen::scatter_section(brushes);
		words.resize(b.size() / 4 + 1);
		memcpy(words.data(), b.data(), b.size());
	}
	const ScatterResource& operator*() const { return *reinterpret_cast<const ScatterResource*>(words.data()); }
	std::vector<uint32_t> words;
};

// The table slot of a virtual function, read from its member pointer as the
// x86-64 ABI lays it out: the slot's byte offset plus one, then an adjustment.
template <class F>
size_t virtual_slot(F f)
{
	static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
	uintptr_t words[2];
	memcpy(words, &f, sizeof(words));
	return (words[0] - 1) / sizeof(void*);
}

datagen::ScatterBrushRecord pebbles(std::vector<datagen::ScatterPlacementRecord> placements, float spawn = 10,
                                    float unspawn = 12)
{
	datagen::ScatterBrushRecord b;
	b.unit = datagen::id64("units/pebble");
	b.spawn_distance = spawn;
	b.unspawn_distance = unspawn;
	b.placements = std::move(placements);
	return b;
}

std::vector<float> xs(const std::vector<Vector3>& positions)
{
	std::vector<float> out;
	for (const Vector3& p : positions)
		out.push_back(p.x);
	return out;
}

// Where the reports return, a refused call leaves the tables as they were:
// the two freed ids come back in order, then a new one.
void misuse_with_returning_reports(test::ScatterWorld& f, ScatterBrushId b, unsigned freed)
{
	test::ScopedReturningReports reports;
	f.scatter.unspawn(freed);
	f.scatter.respawn(b, {1, 0, 0}, quaternion_identity(), freed);
	const unsigned a = f.scatter.spawn(b, {1, 0, 0}, quaternion_identity());
	const unsigned c = f.scatter.spawn(b, {1, 0, 0}, quaternion_identity());
	const unsigned d = f.scatter.spawn(b, {1, 0, 0}, quaternion_identity());
	fprintf(stderr, "ids %u %u %u\n", a, c, d);
	// The world of the parent's test goes with the process, unfreed.
	_exit(0);
}

}  // namespace scatter_system_test_file

using namespace scatter_system_test_file;

// A scan spawns the placements strictly nearer than the spawn distance,
// measured in the x-y plane.
// The interface's operations sit in its table in their documented order,
// after the destructor's two entries; the id checks scripts use come last.
TEST(ScatterSystem, the_interface_keeps_its_operations_in_order)
{
	const std::vector<size_t> slots = {
	    virtual_slot(&ScatterSystem::make_brush),       virtual_slot(&ScatterSystem::destroy_brush),
	    virtual_slot(&ScatterSystem::destroy_all_brushes), virtual_slot(&ScatterSystem::spawn),
	    virtual_slot(&ScatterSystem::unspawn),          virtual_slot(&ScatterSystem::respawn),
	    virtual_slot(&ScatterSystem::make_observer),    virtual_slot(&ScatterSystem::destroy_observer),
	    virtual_slot(&ScatterSystem::move_observer),    virtual_slot(&ScatterSystem::spawn_resource),
	    virtual_slot(&ScatterSystem::unspawn_resource), virtual_slot(&ScatterSystem::update),
	    virtual_slot(&ScatterSystem::has_brush),        virtual_slot(&ScatterSystem::has_unit),
	    virtual_slot(&ScatterSystem::has_observer),     virtual_slot(&ScatterSystem::can_respawn)};
	for (size_t i = 0; i < slots.size(); ++i)
		EXPECT_EQ(i + 2, slots[i]) << "operation " << i;
}

TEST(ScatterSystem, placements_strictly_within_reach_in_the_plane_are_spawned)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::pebble_brush(10, 12));
	const Vector3 points[] = {{10, 0, 0}, {9.5f, 0, 0}, {0, 0.5f, 100}, {0, -0.5f, -50}, {-7.1f, 7.1f, 0}, {7, 7, 0}};
	for (const Vector3& p : points)
		f.scatter.spawn(b, p, none_turned());
	EXPECT_EQ(0u, f.num_units());
	f.scatter.make_observer({0, 0, 0}, none_turned());
	EXPECT_EQ(0u, f.num_units());
	f.update();
	EXPECT_EQ((std::vector<Vector3>{{0, -0.5f, -50}, {0, 0.5f, 100}, {7, 7, 0}, {9.5f, 0, 0}}), f.positions());
	// Near an observer a placement spawns at once, exactly at the spawn distance it does not.
	f.scatter.spawn(b, {-9, 0, 0}, none_turned());
	f.scatter.spawn(b, {0, -10, 0}, none_turned());
	EXPECT_EQ(5u, f.num_units());
	EXPECT_EQ(-9.0f, f.positions()[0].x);
}

// A new observer's first update scans its cells whole and spawns without
// fades, however it moved before; it puts a movement of 1000 into that
// update's fades.
TEST(ScatterSystem, a_new_observers_first_update_spawns_without_fades)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::sliding_pebbles(2000));
	f.scatter.spawn(b, {3, 0, 0}, none_turned());
	const ScatterSystem::ObserverId a = f.scatter.make_observer({-30, 0, 0}, none_turned());
	f.scatter.move_observer(a, {-20, 0, 0}, none_turned());
	f.update();
	EXPECT_EQ(0u, f.num_units());
	f.scatter.move_observer(a, {0, 0, 0}, none_turned());
	f.update();
	// Scanned as a movement of 20 and faded in by it.
	ASSERT_EQ(1u, f.num_units());
	EXPECT_FLOAT_EQ(-2.0f * (1.0f - 20.0f / 2000.0f), f.positions()[0].z);
	f.scatter.spawn(b, {2, 30, 0}, none_turned());
	f.scatter.make_observer({0, 30, 0}, none_turned());
	f.update();
	const std::vector<Vector3> now = f.positions();
	ASSERT_EQ(2u, now.size());
	EXPECT_EQ((Vector3{2, 30, 0}), now[0]);
	EXPECT_FLOAT_EQ(-2.0f * (1.0f - 1020.0f / 2000.0f), now[1].z);
}

// Spawning, unspawning and fades follow movement and frames, never dt.
TEST(ScatterSystem, the_update_is_the_same_for_any_time_step)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	std::vector<std::vector<Vector3>> results;
	for (float dt : {0.1f, 0.0f, -5.0f, 1e9f, nan}) {
		SCOPED_TRACE(dt);
		test::ScatterWorld f;
		const ScatterBrushId b = f.scatter.make_brush(test::sliding_pebbles(40));
		for (float x = -20; x <= 20; x += 4)
			f.scatter.spawn(b, {x, 0, 0}, none_turned());
		const ScatterSystem::ObserverId o = f.scatter.make_observer({-20, 0, 0}, none_turned());
		std::vector<Vector3> seen;
		for (int frame = 0; frame < 10; ++frame) {
			f.scatter.update(dt);
			const std::vector<Vector3> p = f.positions();
			seen.insert(seen.end(), p.begin(), p.end());
			f.scatter.move_observer(o, {-20.0f + 4.0f * static_cast<float>(frame + 1), 0, 0}, none_turned());
		}
		results.push_back(seen);
	}
	for (size_t i = 1; i < results.size(); ++i)
		EXPECT_EQ(results[0], results[i]);
}

// With a density of 0, brushes thinned by the setting keep nothing and the
// others keep everything.
TEST(ScatterSystem, a_density_of_zero_keeps_only_the_brushes_that_ignore_it)
{
	test::ScatterWorld f;
	datagen::ScatterBrushRecord kept = pebbles({{{1, 0, 0}}, {{2, 0, 0}}}, 50, 60);
	datagen::ScatterBrushRecord thinned = pebbles({{{3, 0, 0}}, {{4, 0, 0}}}, 50, 60);
	thinned.user_setting_density = false;
	const Section section({kept, thinned});
	HashSet<unsigned> none(memory_globals::default_allocator());
	f.scatter.make_observer({0, 0, 0}, none_turned());
	f.scatter.spawn_resource(matrix4x4_identity(), *section, none, 0.0f);
	f.update();
	EXPECT_EQ((std::vector<float>{1, 2}), xs(f.positions()));
}

// Thinning draws one generator step per record it considers: an excluded
// record takes none, which shifts the draws of every later record.
TEST(ScatterSystem, excluded_records_take_no_generator_step)
{
	std::vector<datagen::ScatterPlacementRecord> records;
	for (uint32_t i = 0; i < 12; ++i)
		records.push_back({{float(i), 0, 0}, i});
	datagen::ScatterBrushRecord thinned = pebbles(records, 50, 60);
	thinned.user_setting_density = false;
	const Section section({thinned});
	for (const std::set<unsigned>& excluded : {std::set<unsigned>{}, std::set<unsigned>{0}, std::set<unsigned>{0, 5}}) {
		SCOPED_TRACE(excluded.size());
		std::vector<float> expected;
		unsigned s = 0;
		for (unsigned i = 0; i < 12; ++i) {
			if (excluded.count(i))
				continue;
			s = s * 1664525u + 1013904223u;
			if (static_cast<float>(s) * 2.3283064e-10f < 0.5f)
				expected.push_back(float(i));
		}
		test::ScatterWorld f;
		HashSet<unsigned> groups(memory_globals::default_allocator());
		for (unsigned g : excluded)
			groups.insert(g);
		f.scatter.make_observer({5, 0, 0}, none_turned());
		f.scatter.spawn_resource(matrix4x4_identity(), *section, groups, 0.5f);
		f.update();
		EXPECT_EQ(expected, xs(f.positions()));
	}
}

// A placement's world pose is its record's pose, then the level's.
TEST(ScatterSystem, a_levels_pose_carries_its_placements)
{
	test::ScatterWorld f;
	const Section section({pebbles({{{5, 0, 0}}})});
	Matrix4x4 pose = matrix4x4(quaternion(Vector3{0, 0, 1}, 1.5707964f), Vector3{100, 0, 0});
	HashSet<unsigned> none(memory_globals::default_allocator());
	f.scatter.spawn_resource(pose, *section, none, 1.0f);
	f.scatter.make_observer({5, 0, 0}, none_turned());
	f.update();
	EXPECT_EQ(0u, f.num_units());
	f.scatter.make_observer({100, 5, 0}, none_turned());
	f.update();
	ASSERT_EQ(1u, f.num_units());
	const LocalTransform lt = f.w->unit(0)->scene_graph().local(0);
	EXPECT_NEAR(100.0f, lt.pos.x, 1e-4f);
	EXPECT_NEAR(5.0f, lt.pos.y, 1e-4f);
	EXPECT_NEAR(1.0f, lt.rot.x.y, 1e-5f);
}

// A section spawned puts every observer back to new: a still observer's
// next update spawns what is in reach, without fades.
TEST(ScatterSystem, spawning_a_section_resets_every_observer)
{
	test::ScatterWorld f;
	f.scatter.make_observer({0, 0, 0}, none_turned());
	f.update();
	datagen::ScatterBrushRecord slide = pebbles({{{1, 0, 0}}});
	slide.fade_method = datagen::SCATTER_SLIDE_Z;
	slide.fade_from = -2;
	slide.fade_range = 100;
	HashSet<unsigned> none(memory_globals::default_allocator());
	const Section first({slide});
	f.scatter.spawn_resource(matrix4x4_identity(), *first, none, 1.0f);
	EXPECT_EQ(0u, f.num_units());
	f.update();
	EXPECT_EQ((std::vector<Vector3>{{1, 0, 0}}), f.positions());
	slide.placements = {{{2, 0, 0}}};
	const Section second({slide});
	f.scatter.spawn_resource(matrix4x4_identity(), *second, none, 1.0f);
	f.update();
	EXPECT_EQ((std::vector<Vector3>{{1, 0, 0}, {2, 0, 0}}), f.positions());
	f.update();
	EXPECT_EQ(2u, f.num_units());
}

// Removing a section destroys its brushes and every unit of them at once,
// fading ones too; a section without brushes leaves a record without any.
TEST(ScatterSystem, removing_a_section_destroys_its_units_at_once)
{
	test::ScatterWorld f;
	datagen::ScatterBrushRecord slide = pebbles({{{1, 0, 0}}}, 5, 5);
	slide.fade_method = datagen::SCATTER_SLIDE_Z;
	slide.fade_range = 100;
	HashSet<unsigned> none(memory_globals::default_allocator());
	const Section section({slide});
	const ScatterSystem::ObserverId o = f.scatter.make_observer({0, 0, 0}, none_turned());
	const ScatterSystem::SpawnedResourceId id = f.scatter.spawn_resource(matrix4x4_identity(), *section, none, 1.0f);
	const ScatterBrushId other = f.scatter.make_brush(test::pebble_brush(50, 50));
	f.scatter.spawn(other, {0, 1, 0}, none_turned());
	f.update();
	EXPECT_EQ(2u, f.num_units());
	// 5 away, the section's unit starts to fade out and stays in the world meanwhile.
	f.scatter.move_observer(o, {6, 0, 0}, none_turned());
	f.update();
	EXPECT_EQ(2u, f.num_units());
	// Faded out by 6 of 100: from its shown value 1 to 0.94.
	EXPECT_NEAR(0.94f, f.positions()[1].z, 1e-5f);
	f.scatter.unspawn_resource(id);
	EXPECT_EQ((std::vector<float>{0}), xs(f.positions()));
	const Section empty({});
	const ScatterSystem::SpawnedResourceId nothing = f.scatter.spawn_resource(matrix4x4_identity(), *empty, none, 1.0f);
	EXPECT_EQ(id, nothing);
	f.scatter.unspawn_resource(nothing);
	EXPECT_EQ(1u, f.num_units());
}

// Brushes a section made are its own: one destroyed from outside, or all of
// them, and a brush made later under the same id is no business of the
// section's removal.
TEST(ScatterSystem, a_sections_removal_never_reaches_a_later_brush)
{
	for (bool all : {false, true}) {
		SCOPED_TRACE(all);
		test::ScatterWorld f;
		HashSet<unsigned> none(memory_globals::default_allocator());
		const Section section({pebbles({{{1, 0, 0}}})});
		f.scatter.make_observer({0, 0, 0}, none_turned());
		const ScatterSystem::SpawnedResourceId id =
		    f.scatter.spawn_resource(matrix4x4_identity(), *section, none, 1.0f);
		f.update();
		ASSERT_EQ(1u, f.num_units());
		if (all)
			f.scatter.destroy_all_brushes();
		else
			f.scatter.destroy_brush(0);
		EXPECT_EQ(0u, f.num_units());
		const ScatterBrushId later = f.scatter.make_brush(test::pebble_brush(10, 12));
		EXPECT_EQ(0u, later);
		f.scatter.spawn(later, {2, 0, 0}, none_turned());
		EXPECT_EQ(1u, f.num_units());
		f.scatter.unspawn_resource(id);
		EXPECT_EQ((std::vector<float>{2}), xs(f.positions()));
	}
}

// Unspawning a placement takes its unit at once; respawning it right after
// keeps its id.
TEST(ScatterSystem, a_placement_moved_by_unspawn_and_respawn_keeps_its_id)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::pebble_brush(10, 12));
	f.scatter.make_observer({0, 0, 0}, none_turned());
	const ScatterSystem::UnitId id = f.scatter.spawn(b, {1, 0, 0}, none_turned());
	EXPECT_EQ(1u, f.num_units());
	f.scatter.unspawn(id);
	EXPECT_EQ(0u, f.num_units());
	f.scatter.respawn(b, {3, 0, 0}, none_turned(), id);
	EXPECT_EQ((std::vector<float>{3}), xs(f.positions()));
	// Only the new position is listed: moving off it unspawns the unit.
	f.scatter.unspawn(id);
	f.scatter.respawn(b, {50, 0, 0}, none_turned(), id);
	EXPECT_EQ(0u, f.num_units());
	EXPECT_EQ(id + 1, f.scatter.spawn(b, {4, 0, 0}, none_turned()));
}

TEST(ScatterSystemDeathTest, misused_ids_are_reported_and_change_nothing)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::pebble_brush(10, 12));
	const ScatterSystem::UnitId first = f.scatter.spawn(b, {1, 0, 0}, none_turned());
	const ScatterSystem::UnitId second = f.scatter.spawn(b, {2, 0, 0}, none_turned());
	f.scatter.unspawn(first);
	f.scatter.unspawn(second);
	EXPECT_EXIT(f.scatter.respawn(b, {1, 0, 0}, none_turned(), first), testing::ExitedWithCode(1),
	            "add_back\\(\\) used incorrectly");
	// Freed twice, an id would enter the free list twice and be handed out twice.
	EXPECT_EXIT(f.scatter.unspawn(first), testing::ExitedWithCode(1), "Scatter id 0 names no live entry");
	EXPECT_EXIT(misuse_with_returning_reports(f, b, first), testing::ExitedWithCode(0), "ids 1 0 2");
	const ScatterSystem::ObserverId o = f.scatter.make_observer({0, 0, 0}, none_turned());
	f.scatter.destroy_observer(o);
	EXPECT_EXIT(f.scatter.destroy_observer(o), testing::ExitedWithCode(1), "Scatter id 0 names no live entry");
	EXPECT_EXIT(f.scatter.spawn(7, {1, 0, 0}, none_turned()), testing::ExitedWithCode(1),
	            "Scatter id 7 names no live entry");
}

// Destroying an observer frees its id for the next; the next one starts new.
TEST(ScatterSystem, a_destroyed_observers_id_comes_back_new)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::sliding_pebbles(2000));
	f.scatter.spawn(b, {1, 0, 0}, none_turned());
	const ScatterSystem::ObserverId first = f.scatter.make_observer({100, 0, 0}, none_turned());
	f.update();
	f.scatter.destroy_observer(first);
	const ScatterSystem::ObserverId again = f.scatter.make_observer({0, 0, 0}, none_turned());
	EXPECT_EQ(first, again);
	f.update();
	EXPECT_EQ((std::vector<Vector3>{{1, 0, 0}}), f.positions());
}

// A 33rd grid is refused with its brush; the brushes before it work on.
TEST(ScatterSystem, a_brush_that_needs_a_thirty_third_grid_is_refused)
{
	test::ScatterWorld f;
	float d = 1.0f;
	for (unsigned i = 0; i < 32; ++i, d *= 2.0f)
		ASSERT_EQ(i, f.scatter.make_brush(test::pebble_brush(d, d)));
	test::ScopedConsole console;
	EXPECT_EQ(ScatterSystem::NONE, f.scatter.make_brush(test::pebble_brush(d, d)));
	EXPECT_EQ(1u, test::ConsoleRecorder::messages.size());
	f.scatter.spawn(0, {0.5f, 0, 0}, none_turned());
	f.scatter.make_observer({0, 0, 0}, none_turned());
	f.update();
	EXPECT_EQ(1u, f.num_units());
}

// Over a kilometre of 100k placements the units behind the observer are
// taken back, a slice of each pool a frame: the live count stays bounded,
// and standing still for 30 frames leaves only what is in reach.
TEST(ScatterSystem, an_observer_walking_a_kilometre_keeps_a_bounded_live_count)
{
	test::ScatterWorld f;
	const ScatterBrushId b = f.scatter.make_brush(test::pebble_brush(10, 12));
	Random r(7);
	for (unsigned i = 0; i < 100000; ++i) {
		const float x = r(0.0f, 1000.0f);
		f.scatter.spawn(b, {x, r(-500.0f, 500.0f), 0}, none_turned());
	}
	const ScatterSystem::ObserverId o = f.scatter.make_observer({0, 0, 0}, none_turned());
	unsigned most = 0;
	for (unsigned step = 0; step <= 200; ++step) {
		f.scatter.move_observer(o, {5.0f * static_cast<float>(step), 0, 0}, none_turned());
		f.update();
		most = std::max(most, f.num_units());
	}
	for (unsigned frame = 0; frame < 30; ++frame)
		f.update();
	const std::vector<Vector3> left = f.positions();
	for (const Vector3& p : left)
		EXPECT_LT(std::hypot(p.x - 1000.0f, p.y), 12.0f);
	// About 0.1 a square metre: some 2000 placements come within 10 m on the
	// way, 30 in reach at a time, and a unit left behind waits up to 30 frames
	// (150 m) to be found.
	EXPECT_GT(most, 30u);
	EXPECT_LT(most, 600u);
	EXPECT_GT(left.size(), 3u);
	EXPECT_LT(left.size(), 70u);
}

}  // namespace kelvaron
