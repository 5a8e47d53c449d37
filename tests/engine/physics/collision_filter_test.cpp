/*
 * Holds collision filters against the words the physics kit passes around. A filter pairs the
 * groups a shape is in with the groups it collides with; pxfilterdata_simulation packs both, plus
 * three switches, into filter data. SimulationFilterShader compares two such sets and suppresses
 * the pair, sets its flags, or leaves them to SimulationFilterCallback. The helper pair_flags
 * sends one pair down either route, so a single expected value checks both.
 */
#include "engine/physics/collision_filter.h"
#include "engine/physics/physx/simulation_filter.h"

#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/bytes.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace {

constexpr int64_t GROUP_3 = int64_t(1) << 3;
constexpr px::FilterObjectAttributes SOLID = px::FilterObjectType::RIGID_DYNAMIC;
constexpr px::FilterObjectAttributes TRIGGER = px::FilterObjectType::RIGID_STATIC | px::FilterObjectFlag::TRIGGER;

struct Side {
	px::FilterObjectAttributes attributes;
	bool response;
	bool swept;
};

// The flags the shader gives a pair of shapes of group 3 that collide with
// group 3, straight or through the filter callback.
px::PairFlags pair_flags(Side a, Side b, bool through_callback)
{
	// Both shapes are in group 3 and list it, so the pair is not suppressed and only attributes
	// and switches decide the flags.
	const CollisionFilter f(GROUP_3, GROUP_3);
	// Only side a asks for the callback: one side's switch has to be enough to divert the pair.
	const px::FilterData fa = pxfilterdata_simulation(f, a.response, a.swept, through_callback);
	const px::FilterData fb = pxfilterdata_simulation(f, b.response, b.swept, false);
	// A value no case expects, so flags left unwritten can be told from flags that were set.
	px::PairFlags flags = 0xdead;
	const px::FilterFlags filter = SimulationFilterShader(a.attributes, fa, b.attributes, fb, flags, nullptr, 0);
	if (!through_callback) {
		EXPECT_EQ(px::FilterFlag::DEFAULT, filter);
		return flags;
	}
	EXPECT_EQ(px::FilterFlag::CALLBACK, filter);
	EXPECT_EQ(0xdeadu, flags) << "the shader leaves the flags to the callback";
	SimulationFilterCallback callback;
	EXPECT_EQ(px::FilterFlag::DEFAULT,
	          callback.pair_found(1, a.attributes, fa, nullptr, nullptr, b.attributes, fb, nullptr, nullptr, flags));
	return flags;
}

}  // namespace

TEST(CollisionFilter, pair_flags_follow_triggers_response_and_sweeping_on_both_paths)
{
	struct Case {
		const char* name;
		Side a, b;
		px::PairFlags expected;
	};
	// The expected values add up bit by bit. 0x1C is in every row, 0x100 joins when neither side
	// is a trigger, 0x1 when in addition both respond, and 0x200 when either is swept. Response on
	// both with one swept gives 0x1C + 0x100 + 0x1 + 0x200 = 0x31D.
	const Case cases[] = {
	    {"trigger against a responding solid", {TRIGGER, true, false}, {SOLID, true, false}, 0x1C},
	    {"trigger, swept solid", {SOLID, true, true}, {TRIGGER, true, false}, 0x21C},
	    {"response on one side", {SOLID, true, false}, {SOLID, false, false}, 0x11C},
	    {"response on neither side", {SOLID, false, false}, {SOLID, false, false}, 0x11C},
	    {"response on one side, swept", {SOLID, false, false}, {SOLID, true, true}, 0x31C},
	    {"response on both sides", {SOLID, true, false}, {SOLID, true, false}, 0x11D},
	    {"response on both, one swept", {SOLID, true, true}, {SOLID, true, false}, 0x31D},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.expected, pair_flags(c.a, c.b, false));
		EXPECT_EQ(c.expected, pair_flags(c.a, c.b, true));
		EXPECT_EQ(c.expected, pair_flags(c.b, c.a, false)) << "the shader is symmetric";
	}
}

TEST(CollisionFilter, a_pair_interacts_when_either_side_lists_a_group_of_the_other)
{
	struct Case {
		const char* name;
		CollisionFilter a, b;
		bool interacts;
	};
	// Each filter reads {groups it is in, groups it collides with}, and a pair interacts when one
	// side's first value shares a bit with the other's second. Two shapes that list all groups but
	// are in none share nothing. Group 61 is bit 29 of the upper word, which a comparison of the
	// low words alone would miss.
	const Case cases[] = {
	    {"one-sided listing", {GROUP_3, 0}, {0, GROUP_3}, true},
	    {"listed the other way", {0, GROUP_3}, {GROUP_3, 0}, true},
	    {"both in no group", {0, CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK}, {0, CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK}, false},
	    {"group 61 against group 61", {int64_t(1) << 61, 0}, {0, int64_t(1) << 61}, true},
	    {"different groups", {GROUP_3, GROUP_3}, {int64_t(1) << 4, int64_t(1) << 4}, false},
	    {"default filters", {}, {}, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		px::PairFlags flags = 0xdead;
		const px::FilterFlags f = SimulationFilterShader(SOLID, pxfilterdata_simulation(c.a, true, false, false), SOLID,
		                                                 pxfilterdata_simulation(c.b, true, false, false), flags, nullptr, 0);
		if (c.interacts) {
			EXPECT_EQ(px::FilterFlag::DEFAULT, f);
			EXPECT_EQ(0x11Du, flags);
		} else {
			EXPECT_EQ(px::FilterFlag::SUPPRESS, f);
			EXPECT_EQ(0xdeadu, flags) << "a suppressed pair keeps the kit's flags";
		}
	}
}

TEST(CollisionFilter, filter_data_packs_groups_and_switches_in_two_64_bit_values)
{
	// Groups take the low 62 bits of each value and leave the top two for switches. Response and
	// sweeping add 0xC0000000 to the upper word 0x01234567, giving 0xC1234567; the callback switch
	// adds 0x40000000 to 0x30000000, giving 0x70000000.
	const CollisionFilter f(0x0123456789ABCDEFll & CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK, 0x3000000000000001ll);
	px::FilterData d = pxfilterdata_simulation(f, true, true, true);
	EXPECT_EQ(px::FilterData(0x89ABCDEF, 0xC1234567, 0x00000001, 0x70000000), d);
	EXPECT_EQ(f, collisionfilter(d)) << "the switches are not groups";
	EXPECT_TRUE(is_collision_response_enabled(d));
	EXPECT_TRUE(is_swept_integration_enabled(d));
	EXPECT_TRUE(is_filter_callback_enabled(d));

	// New groups keep the switches, and each switch is written alone.
	set_is_bits(d, 0x5);
	set_collides_with_bits(d, 0x6);
	EXPECT_EQ(px::FilterData(0x5, 0xC0000000, 0x6, 0x40000000), d);
	// Sweeping is the top bit of word 1 and response the one below it, so 0xC0000000 becomes
	// 0x40000000.
	set_swept_integration_enabled(d, false);
	EXPECT_EQ(px::FilterData(0x5, 0x40000000, 0x6, 0x40000000), d);
	set_collision_response_enabled(d, false);
	set_filter_callback_enabled(d, false);
	EXPECT_EQ(px::FilterData(0x5, 0, 0x6, 0), d);
	set_collision_response_enabled(d, true);
	// Switching on what is already on must leave it on; a toggle would end at 0.
	set_collision_response_enabled(d, true);
	EXPECT_EQ(0x40000000u, d.word1);

	// Query data carries no switches; the swapped form exchanges the sides.
	EXPECT_EQ(px::FilterData(0x89ABCDEF, 0x01234567, 0x00000001, 0x30000000), pxfilterdata_scene_query(f));
	// This filter is in no group and collides with all, so the full mask is its second value until
	// the swap brings it to the first.
	const px::FilterData all = pxfilterdata_scene_query_swapped(CollisionFilter(CollisionFilter::COLLIDES_WITH_ALL()));
	EXPECT_EQ(0x3FFFFFFFFFFFFFFFull, is_bits(all)) << "all 62 groups in the first value";
	EXPECT_EQ(0u, collides_with_bits(all));
	EXPECT_EQ(px::FilterData(0xFFFFFFFF, 0x3FFFFFFF, 0, 0), all);
}

TEST(CollisionFilter, constructors_and_the_stored_form)
{
	EXPECT_EQ(CollisionFilter(0, 0), CollisionFilter());
	EXPECT_EQ(CollisionFilter(0, CollisionFilter::GROUP_MEMBERSHIP_BITS_MASK),
	          CollisionFilter(CollisionFilter::COLLIDES_WITH_ALL()));

	// Two little-endian 64-bit values, the shape's own groups first: 8, then 0x3000000000000001.
	// The trailing ff is a byte that serialize must leave unread.
	datagen::Bytes b = datagen::from_hex("0800000000000000" "0100000000000030" "ff");
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(b.data(), static_cast<unsigned>(b.size())), a);
	InputArchive archive(buffer);
	CollisionFilter f;
	f.serialize(archive);
	EXPECT_EQ(CollisionFilter(8, 0x3000000000000001ll), f);
	EXPECT_EQ(16, archive.position()) << "16 bytes, nothing more";
}

TEST(CollisionFilter, groups_outside_the_62_are_fatal)
{
	px::FilterData d;
	// Bit 62 is the first above the groups, and in this value it is the callback switch, so
	// letting it through would mix a group with a switch. The statement runs in a child process,
	// which leaves d unchanged for the checks below.
	EXPECT_EXIT(set_collides_with_bits(d, 0x4000000000000000ull), testing::ExitedWithCode(1),
	            "Assertion failed: collides_with_bits == \\(collides_with_bits & GROUP_MEMBERSHIP_BITS_MASK\\)\n\n"
	            "Too many collision types.");
	EXPECT_EXIT(set_is_bits(d, 0x4000000000000000ull), testing::ExitedWithCode(1),
	            "Assertion failed: is_bits == \\(is_bits & GROUP_MEMBERSHIP_BITS_MASK\\)\n");
	// -1 has all 64 bits set, so its top two fall outside the mask.
	EXPECT_EXIT(pxfilterdata_simulation(CollisionFilter(-1, 0), false, false, false), testing::ExitedWithCode(1),
	            "is_bits == \\(is_bits & GROUP_MEMBERSHIP_BITS_MASK\\)") << "a negative filter is caught";
	SimulationFilterCallback callback;
	EXPECT_EXIT(callback.pair_lost(1, SOLID, d, SOLID, d, false), testing::ExitedWithCode(1), "Assertion failed: false");
	uint32_t id = 0;
	px::PairFlags flags = 0;
	px::FilterFlags filter = 0;
	EXPECT_FALSE(callback.status_change(id, flags, filter));
}
