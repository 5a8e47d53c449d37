#include "application/level/level_volume.h"

#include "application/level/level.h"
#include "foundation/collection/array.h"
#include "tests/application/level/level_world_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kelvaron {

namespace level_volume_test_file {

using datagen::id32;

// An L: the square (0, 0)..(2, 2) without its corner (1, 1)..(2, 2), over z 0..1.
datagen::LevelVolumeRecord ell(const char* name)
{
	datagen::LevelVolumeRecord v;
	v.name = id32(name);
	v.min = {0, 0, 0};
	v.max = {2, 2, 1};
	v.points = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
	v.cap_triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
	return v;
}

// A triangle of area 2, its box from z 0.5 to 2.5, standing 5 along y in level space.
datagen::LevelVolumeRecord tall_triangle()
{
	datagen::LevelVolumeRecord v;
	v.name = id32("tall");
	v.tm[13] = 5;
	v.min = {0, 0, 0.5f};
	v.max = {2, 2, 2.5f};
	v.points = {{0, 0}, {2, 0}, {0, 2}};
	v.cap_triangles = {{0, 1, 2}};
	return v;
}

unsigned lcg(unsigned s, int draws)
{
	for (int i = 0; i < draws; ++i)
		s = s * Random::A + Random::B;
	return s;
}

struct Volumes {
	Volumes() : resource(record()), level(*resource) {}
	static datagen::LevelRecord record()
	{
		datagen::LevelRecord r;
		datagen::LevelVolumeRecord capless = ell("bare");
		capless.cap_triangles.clear();
		datagen::LevelVolumeRecord empty;
		empty.name = id32("empty");
		r.volumes = {ell("a"), tall_triangle(), ell("a"), capless, empty};
		return r;
	}
	const LevelVolume& named(const char* name, unsigned i = 0)
	{
		Array<const LevelVolume*> found(memory_globals::default_allocator());
		find(name, found);
		return *found[i];
	}
	// What Level::volumes finds, without a world: the same walk of the records.
	void find(const char* name, Array<const LevelVolume*>& out)
	{
		const char* p = level_resource::blob(level) + level.volume_offset;
		for (unsigned i = 0; i < level.num_volumes; ++i) {
			const LevelVolume& v = *reinterpret_cast<const LevelVolume*>(p);
			if (v.header.name == IdString32(name).id())
				out.push_back(&v);
			p += level_volume::byte_size(v);
		}
	}
	test::LoadedLevel resource;
	const LevelResource& level;
};

}  // namespace level_volume_test_file

using namespace level_volume_test_file;

TEST(LevelVolume, a_point_is_inside_within_the_box_height_and_the_outline)
{
	Volumes v;
	const LevelVolume& l = v.named("a");
	// The level stands 10 along x.
	const Matrix4x4 inverse_level_tm = inverse(test::translation_matrix(10, 0, 0));
	const struct {
		Vector3 point;
		bool inside;
	} cases[] = {
	    {{10.5f, 0.5f, 0.5f}, true},
	    {{10.5f, 1.5f, 0.5f}, true},
	    // In the box, in the L's missing corner.
	    {{11.5f, 1.5f, 0.5f}, false},
	    // On the box's top and bottom faces: the outline decides.
	    {{10.5f, 0.5f, 1.0f}, true},
	    {{10.5f, 0.5f, 0.0f}, true},
	    {{11.5f, 1.5f, 1.0f}, false},
	    // Over the outline, above or below the height range.
	    {{10.5f, 0.5f, 1.01f}, false},
	    {{10.5f, 0.5f, -0.01f}, false},
	    // Outside the box altogether; without the level's pose the point is not carried.
	    {{12.5f, 0.5f, 0.5f}, false},
	    {{0.5f, 0.5f, 0.5f}, false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.inside, level_volume::is_point_inside(l, c.point, inverse_level_tm))
		    << c.point.x << " " << c.point.y << " " << c.point.z;
	// A volume with no outline points holds nothing, even inside its box.
	EXPECT_FALSE(level_volume::is_point_inside(v.named("empty"), {10.5f, 0.5f, 0.5f}, inverse_level_tm));
}

TEST(LevelVolume, volumes_of_one_name_are_appended_in_blob_order)
{
	datagen::LevelRecord r = Volumes::record();
	test::LevelWorld f({{"levels/volumes", r}});
	Level* level = f.load("levels/volumes");
	Array<const LevelVolume*> found(memory_globals::default_allocator());
	const LevelVolume* held = nullptr;
	found.push_back(held);
	level->volumes(IdString32("a"), found);
	ASSERT_EQ(3u, found.size());
	EXPECT_EQ(nullptr, found[0]);
	EXPECT_LT(found[1], found[2]);
	EXPECT_EQ(id32("a"), found[2]->header.name);
	level->volumes(IdString32("none"), found);
	EXPECT_EQ(3u, found.size());
	EXPECT_FLOAT_EQ(2.0f, level_volume::oobb(*found[1]).max.x);
	f.world().destroy_level(*level);
}

// Draws beyond the diagonal fold back across it; on it they stay.
TEST(LevelVolume, points_in_a_triangle_fold_back_across_the_diagonal)
{
	const Vector2 a = vector2(1, 1), b = vector2(5, 1), c = vector2(1, 3);
	const Vector2 e1 = b - a, e2 = c - a;
	const struct {
		float u, v;
		Vector2 want;
	} cases[] = {
	    {0.75f, 0.5f, a + 0.25f * e1 + 0.5f * e2},
	    {0.25f, 0.75f, a + 0.25f * e1 + 0.75f * e2},
	    {0.2f, 0.3f, a + 0.2f * e1 + 0.3f * e2},
	    {1.0f, 1.0f, a},
	};
	for (const auto& k : cases) {
		const Vector2 p = level_volume::point_in_triangle(a, b, c, k.u, k.v);
		EXPECT_FLOAT_EQ(k.want.x, p.x) << k.u << " " << k.v;
		EXPECT_FLOAT_EQ(k.want.y, p.y) << k.u << " " << k.v;
	}
}

// Each point takes four draws, lies inside the outline, and its height runs
// from the volume's z = 0 over the box's height.
TEST(LevelVolume, random_points_take_four_draws_and_stay_in_the_volume)
{
	Volumes v;
	const Matrix4x4 level_tm = test::translation_matrix(10, 0, 0);
	const Matrix4x4 inverse_level_tm = inverse(level_tm);
	Random gen(7);
	float highest = 0.0f;
	for (const char* name : {"a", "tall"}) {
		const LevelVolume& l = v.named(name);
		for (int i = 0; i < 300; ++i) {
			const unsigned before = gen.seed();
			const Vector3 p = level_volume::random_point(l, level_tm, gen);
			ASSERT_EQ(lcg(before, 4), gen.seed());
			if (name[0] == 'a') {
				EXPECT_TRUE(level_volume::is_point_inside(l, p, inverse_level_tm)) << p.x << " " << p.y;
				continue;
			}
			EXPECT_GE(p.z, 0.0f);
			EXPECT_LE(p.z, 2.0f);
			highest = std::max(highest, p.z);
			EXPECT_GE(p.y, 5.0f);
			EXPECT_LE(p.x - 10.0f + p.y - 5.0f, 2.0001f) << "past the hypotenuse";
		}
	}
	EXPECT_GT(highest, 1.9f);
}

// The triangle is picked by its share of the area: the L's two halves
// (areas 1, 0.5, 0.5, 1) each get about half of the points.
TEST(LevelVolume, random_points_are_spread_by_area)
{
	Volumes v;
	const LevelVolume& l = v.named("a");
	Random gen(99);
	int lower = 0;
	const int n = 4000;
	for (int i = 0; i < n; ++i)
		lower += level_volume::random_point(l, matrix4x4_identity(), gen).y < 1.0f ? 1 : 0;
	// The lower arm (y < 1) has area 2 of the L's 3.
	EXPECT_NEAR(2.0 / 3.0, double(lower) / n, 0.03);
}

TEST(LevelVolumeDeathTest, a_random_point_of_a_volume_without_cap_triangles_is_reported)
{
	Volumes v;
	Random gen(1);
	EXPECT_EXIT(level_volume::random_point(v.named("bare"), matrix4x4_identity(), gen), testing::ExitedWithCode(1),
	            "Assertion failed: cap_triangle_index < volume.header.num_cap_triangles");
}

}  // namespace kelvaron
