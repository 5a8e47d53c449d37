/*
 * Exercises the interleaved animation format from raw bytes to a played pose: which clips are
 * accepted, how packed values decode, how beats are found and how the evaluator walks the stream.
 * Clips are built with AnimationWriter, and their bytes go either straight to
 * animation_resource::check, which answers null or a problem text, or through test::load_clip to
 * the parser and evaluator. The evaluator is driven in a fixed order: make, reset at the header's
 * reset point, then advance with the stream pointer the previous call returned. One table of
 * broken clips serves both the test of the problem texts and the test of what a refused clip loads
 * as.
 */
#include "engine/animation/animation_resource.h"

#include "engine/animation/interleaved_animation_evaluator.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/support/golden_bytes.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace kelvaron {

namespace animation_resource_test_file {

using datagen::AnimationWriter;

// The low two bits name the component left out (3 is w); three 10-bit fields hold the others. A
// field f decodes to (f - 512) * 0.75 / 512, so 512 is exactly 0, 0 is -0.75 and 1023 is about
// 0.7485. With three zeros the missing w comes back as sqrt(1 - 0) = 1, which is the identity.
constexpr uint32_t PACKED_IDENTITY = 3u | 512u << 2 | 512u << 12 | 512u << 22;

// Two bones, one beat, one packed key, one trigger.
AnimationWriter golden_writer()
{
	// The items are written in the order in which golden_clip_hex spells them, so a change to one
	// has to be made in the other.
	AnimationWriter w(2, 1.0f);
	w.beat(0.5f, 0x12345678u)
	    .packed_sync({{{0, 32767, 65534}, PACKED_IDENTITY}, {{65535, 0, 0}, PACKED_IDENTITY}})
	    .packed_position_key(1, 250, {32767, 32767, 32767})
	    .trigger(0x11223344u, 0.5f)
	    .footer();
	return w;
}

// The item sizes give the offsets the decoding test expects: 20 header bytes, 8 for the beat (28),
// 2 + 2 * 10 for the sync item (50), 10 for the key (60), 10 for the trigger (70) and 2 for the
// footer, 72 or 0x48 in all. Numbers are little-endian, so the beat's 0x12345678 is spelled
// 78563412.
const char* const golden_clip_hex =
    "0000 0000 02000000 0000803f 48000000 01000000"  // header: 2 bones, 1 s, 72 bytes, 1 beat
    "0000003f 78563412"                              // beat at 0.5
    "0100 0000ff7ffeff 03082080 ffff00000000 03082080"  // packed sync
    "1080 fa00 ff7fff7fff7f"                         // bone 1 position at 250 ms
    "0200 44332211 0000003f"                         // trigger at 0.5
    "0300";                                          // footer

// The footer is left to the caller, so that keys, raw bytes or no footer at all can follow the
// sync item. With one bone the clip takes 20 + 2 + 28 = 50 bytes, and 52 once the footer is added;
// size fields in the tests below rely on these numbers.
AnimationWriter resting_clip(uint32_t bones = 1, float length = 1.0f)
{
	AnimationWriter w(bones, length);
	std::vector<AnimationWriter::Bone> pose(bones, AnimationWriter::Bone{{0, 0, 0}, {0, 0, 0, 1}});
	w.unpacked_sync(pose);
	return w;
}

// One damaged clip: a label for failure messages, its bytes, and the exact text that check must
// answer for it.
struct BrokenClip {
	const char* what;
	datagen::Bytes bytes;
	const char* problem;
};

// The clip without its last n bytes, its size field saying so.
datagen::Bytes cut_clip(AnimationWriter w, size_t n)
{
	// The size field has to shrink along with the data, or the check would stop at the size
	// mismatch and not reach the cut item. For resting_clip(2), 78 bytes less 1 gives a clip of
	// 77. n must not exceed the clip's size, since the subtraction is unsigned.
	const uint32_t size = static_cast<uint32_t>(w.bytes().size() - n);
	datagen::Bytes b = w.size_field(size).bytes();
	b.resize(size);
	return b;
}

// Each entry reaches a different way to be refused, so everything checked before its own fault has
// to be in order. A new entry also changes the count in the expected output of
// a_refused_clip_is_one_bone_at_rest.
std::vector<BrokenClip> broken_clips()
{
	// Raw items are little-endian words: {7, 0} is 7, {0, 0x40} is 0x4000, and {1, 0} is the word
	// that opens the golden sync item, refused here because it comes later in the stream. A size
	// field of 20 + 2 + 28 ends the clip just before its footer, so the footer's bytes are present
	// but do not count.
	return {
	    {"nothing", {}, "cut short before the end of its header"},
	    {"a header word", resting_clip().footer().header_identifier(1).bytes(), "its first word is not the header item"},
	    {"a size past the data", resting_clip().footer().size_field(1000).bytes(), "its size field does not match the data"},
	    {"a size inside the header", resting_clip().footer().size_field(12).bytes(), "its size field does not match the data"},
	    {"no bones", AnimationWriter(0, 1.0f).unpacked_sync({}).footer().bytes(), "it animates no bones"},
	    {"a negative length", resting_clip(1, -1.0f).footer().bytes(), "its length is not a finite number of seconds"},
	    {"a length of NaN", resting_clip(1, NAN).footer().bytes(), "its length is not a finite number of seconds"},
	    {"beats past the end", AnimationWriter(1, 1.0f).beat(0.1f, "a").bytes(), "beats past the end of the clip"},
	    {"no sync item", AnimationWriter(1, 1.0f).footer().bytes(), "no sync item at the start of its stream"},
	    {"a cut sync item", cut_clip(resting_clip(2), 1), "sync item past the end of the clip"},
	    {"a cut key", cut_clip(resting_clip().position_key(0, 0.5f, {1, 2, 3}), 2), "an item past the end of the clip"},
	    {"no footer", resting_clip().position_key(0, 0.5f, {1, 2, 3}).bytes(), "no footer item before the end of the clip"},
	    {"a footer past the size", resting_clip().footer().size_field(20 + 2 + 28).bytes(),
	     "no footer item before the end of the clip"},
	    {"an unknown item", resting_clip().raw({7, 0}).footer().bytes(), "an item of unknown type in its stream"},
	    {"an item word 0x4000", resting_clip().raw({0, 0x40}).footer().bytes(), "an item of unknown type in its stream"},
	    {"a second sync item", resting_clip().raw({1, 0}).footer().bytes(), "an item of unknown type in its stream"},
	    {"a packed key of bone 1023", resting_clip().packed_position_key(1023, 0, {0, 0, 0}).footer().bytes(),
	     "a key of a bone the clip does not have"},
	    {"an unpacked key of bone 1", resting_clip().rotation_key(1, 0.0f, {0, 0, 0, 1}).footer().bytes(),
	     "a key of a bone the clip does not have"},
	};
}

}  // namespace animation_resource_test_file

using namespace animation_resource_test_file;

TEST(AnimationResource, the_golden_two_bone_clip_decodes_in_place)
{
	const datagen::Bytes bytes = golden_writer().bytes();
	// An assertion, because the offsets below mean nothing if the writer's layout has moved.
	ASSERT_EQ(datagen::from_hex(test::compact_hex(golden_clip_hex)), bytes) << datagen::hex(bytes);

	test::Clip clip = test::load_clip(bytes);
	// The loaded clip is byte for byte the input, so pointers into it can be compared as file
	// offsets.
	ASSERT_EQ(0, memcmp(bytes.data(), clip.get(), bytes.size()));
	const interleaved_animation::HeaderData h = interleaved_animation::parse_header(clip.get());
	const char* at = reinterpret_cast<const char*>(clip.get());
	EXPECT_EQ(20, reinterpret_cast<const char*>(h.beats) - at);
	EXPECT_EQ(28, h.reset_point - at);
	EXPECT_EQ(0.5f, h.beats[0].t);
	EXPECT_EQ(0x12345678u, h.beats[0].id.id());

	Allocator& a = memory_globals::default_allocator();
	// The evaluator is given the end of the clip, not its length, as the limit for its reads.
	InterleavedAnimationEvaluator* e = interleaved_animation::make(a, 2, at + clip->size);
	// Reset consumes the sync item, bytes 28 to 50, and returns the first item after it.
	const char* stream = e->reset(h.reset_point);
	EXPECT_EQ(50, stream - at);
	// 0, 32767 and 65534 are -10, about 0 and about +10; 65535 is one step past +10.
	const Vector3 p0 = e->position(0);
	EXPECT_EQ(-10.0f, p0.x);
	EXPECT_NEAR(0.0f, p0.y, 1e-6f);
	EXPECT_NEAR(10.0f, p0.z, 1e-6f);
	EXPECT_NEAR(10.0003052f, e->position(1).x, 1e-6f);
	for (unsigned bone = 0; bone < 2; ++bone)
		EXPECT_EQ(quaternion(0, 0, 0, 1), e->rotation(bone)) << bone;

	// The key of bone 1 is its first: needed at once. The trigger waits for 0.5.
	stream = e->advance(stream, 0.0f);
	EXPECT_EQ(60, stream - at);
	// The newest key sits in the last of the bone's position slots, with its 250 ms turned into
	// seconds.
	EXPECT_EQ(0.25f, e->bones()[1].pos[3].t);
	EXPECT_EQ(0u, e->num_triggers());
	stream = e->advance(stream, 0.5f);
	// The trigger is consumed but the footer at 70 is not: the stream stops on it and at_end turns
	// true.
	EXPECT_EQ(70, stream - at);
	ASSERT_EQ(1u, e->num_triggers());
	EXPECT_EQ(0x11223344u, e->triggers()[0].id());
	EXPECT_TRUE(e->at_end());
	// At 0.5 the key at 0.25 has passed, so bone 1 has moved from about +10 to the key's 32767,
	// about 0.
	EXPECT_NEAR(0.0f, e->position(1).x, 1e-4f);
	// The evaluator came from this allocator and is handed back to it by hand.
	a.deallocate(e);
}

TEST(AnimationResource, packed_values_decode_to_their_ranges)
{
	// A position is u * 10 / 32767 - 10. For 16383 that is 4.999847 - 10 = -5.000153; 0 has an
	// exact code, 32767, which a range centred on 32767.5 would not give.
	const struct {
		uint16_t u;
		float v;
	} positions[] = {{0, -10.0f}, {32767, 0.0f}, {65534, 10.0f}, {65535, 10.0003052f}, {16383, -5.000153f}};
	for (const auto& c : positions)
		EXPECT_NEAR(c.v, interleaved_animation::decode_position(c.u, c.u, c.u).y, 2e-6f) << c.u;

	// The left-out component is the root of 1 minus the squares of the rest. In the third row w is
	// -0.75, so z is sqrt(1 - 0.5625) = 0.6614378. In the last row the squares add up to about
	// 1.68, and the root is taken as 0.
	const struct {
		const char* what;
		uint32_t data;
		Quaternion q;
	} rotations[] = {
	    {"w left out, the rest 0", PACKED_IDENTITY, {0, 0, 0, 1}},
	    {"x left out, the rest 0", 0u | 512u << 2 | 512u << 12 | 512u << 22, {1, 0, 0, 0}},
	    // Components follow the left-out one in order, wrapping: y, z, w after x.
	    {"z left out, w = -0.75", 2u | 0u << 2 | 512u << 12 | 512u << 22, {0, 0, 0.6614378f, -0.75f}},
	    // Quantised components whose squares pass 1 leave a root of 0, not NaN.
	    {"the largest components", 3u | 1023u << 2 | 1023u << 12 | 1023u << 22, {0.7485352f, 0.7485352f, 0.7485352f, 0}},
	};
	for (const auto& c : rotations) {
		const Quaternion q = interleaved_animation::decode_rotation(c.data);
		EXPECT_NEAR(c.q.x, q.x, 1e-6f) << c.what;
		EXPECT_NEAR(c.q.y, q.y, 1e-6f) << c.what;
		EXPECT_NEAR(c.q.z, q.z, 1e-6f) << c.what;
		EXPECT_NEAR(c.q.w, q.w, 1e-6f) << c.what;
	}
	// Our writer's code for a rotation decodes back to it, within the step.
	const datagen::Float4 turn = test::axis_angle_z(1.0f);
	const Quaternion q = interleaved_animation::decode_rotation(datagen::pack_rotation(turn));
	// One step of a field is 0.75 / 512, about 0.00146, so rounding to the nearest code errs by at
	// most 0.00073, inside this tolerance.
	EXPECT_NEAR(turn[2], q.z, 1e-3f);
	EXPECT_NEAR(turn[3], q.w, 1e-3f);
}

TEST(AnimationResource, beat_queries_wrap_in_looping_clips)
{
	// Beats may be added after the sync item: they go to the table behind the header, not into the
	// stream. The clips are one second long, which makes the wrapped distances easy to work out.
	auto clip_with = [](std::vector<std::pair<float, const char*>> beats) {
		AnimationWriter w = resting_clip();
		for (auto [t, name] : beats)
			w.beat(t, name);
		return test::load_clip(w.footer().bytes());
	};
	test::Clip none = clip_with({});
	test::Clip two = clip_with({{0.2f, "a"}, {0.9f, "b"}});
	test::Clip one = clip_with({{0.1f, "a"}});
	test::Clip near_end = clip_with({{0.1f, "a"}, {0.5f, "b"}});
	test::Clip named = clip_with({{0.2f, "a"}, {0.5f, "b"}, {0.9f, "a"}});

	// From 0.98, the beat at 0.1 is 0.88 away directly but 0.12 across the loop, nearer than the
	// 0.48 to the beat at 0.5. From 0.02, 0.9 wrapped is 0.12 away and beats 0.2, which is 0.18
	// away. Results carry the beat's own time, not one shifted by the clip length.
	const struct {
		const char* what;
		BeatTime got;
		float t;
		const char* name;
	} cases[] = {
	    {"closest, no beats", interleaved_animation::closest_beat(none.get(), 0.5f, true), 0.0f, nullptr},
	    {"next, no beats", interleaved_animation::next_beat(none.get(), 0.5f, true), 0.0f, nullptr},
	    {"next by id, no beats", interleaved_animation::next_beat(none.get(), IdString32("a"), 0.5f, true), 0.0f, nullptr},
	    {"closest at 0.95", interleaved_animation::closest_beat(two.get(), 0.95f, true), 0.9f, "b"},
	    {"closest at 0.19", interleaved_animation::closest_beat(two.get(), 0.19f, true), 0.2f, "a"},
	    {"closest at 0.98, wrapped 0.12 away", interleaved_animation::closest_beat(one.get(), 0.98f, true), 0.1f, "a"},
	    {"closest at 0.98, wrapped beats nearer", interleaved_animation::closest_beat(near_end.get(), 0.98f, true), 0.1f, "a"},
	    {"closest at 0.98 without loop", interleaved_animation::closest_beat(near_end.get(), 0.98f, false), 0.5f, "b"},
	    {"closest at 0.02, the last beat wrapped", interleaved_animation::closest_beat(two.get(), 0.02f, true), 0.9f, "b"},
	    {"next exactly on a beat", interleaved_animation::next_beat(two.get(), 0.2f, false), 0.2f, "a"},
	    {"next between beats", interleaved_animation::next_beat(two.get(), 0.3f, false), 0.9f, "b"},
	    {"next past the last, looping", interleaved_animation::next_beat(two.get(), 0.95f, true), 0.2f, "a"},
	    {"next past the last, once", interleaved_animation::next_beat(two.get(), 0.95f, false), 0.0f, nullptr},
	    {"next b past it, looping", interleaved_animation::next_beat(named.get(), IdString32("b"), 0.6f, true), 0.5f, "b"},
	    {"next b past it, once", interleaved_animation::next_beat(named.get(), IdString32("b"), 0.6f, false), 0.0f, nullptr},
	    {"next a after 0.3", interleaved_animation::next_beat(named.get(), IdString32("a"), 0.3f, false), 0.9f, "a"},
	    {"next of a name without beats", interleaved_animation::next_beat(named.get(), IdString32("c"), 0.0f, true), 0.0f, nullptr},
	};
	for (const auto& c : cases) {
		// Compared exactly, since the answer is a stored beat time and not a computed one. No beat
		// found is time 0 with id 0.
		EXPECT_EQ(c.t, c.got.t) << c.what;
		EXPECT_EQ(c.name ? IdString32(c.name).id() : 0u, c.got.id.id()) << c.what;
	}
}

TEST(AnimationResource, whole_clips_pass_the_check)
{
	// The last clip has length 0 and a key at 1048575, the largest 20-bit number: a zero length is
	// accepted, and key times are not held against the length.
	const datagen::Bytes cases[] = {
	    golden_writer().bytes(),
	    resting_clip().footer().bytes(),
	    // Items after the footer and bytes after the size are never read.
	    resting_clip().footer().raw({9, 9, 9}).bytes(),
	    resting_clip().footer().raw({9, 9}).size_field(20 + 2 + 28 + 2).bytes(),
	    resting_clip(3, 0.0f).packed_rotation_key(2, 1048575, PACKED_IDENTITY).footer().bytes(),
	};
	for (const datagen::Bytes& b : cases)
		EXPECT_EQ(nullptr, animation_resource::check(b.data(), b.size())) << datagen::hex(b);
}

TEST(AnimationResource, broken_clips_fail_the_check)
{
	for (const BrokenClip& c : broken_clips()) {
		const char* problem = animation_resource::check(c.bytes.data(), c.bytes.size());
		// A clip that passes by mistake shows up as "none" beside the expected text.
		EXPECT_STREQ(c.problem, problem ? problem : "none") << c.what;
	}
}

TEST(AnimationResourceDeathTest, a_broken_clip_is_a_clear_error_at_load)
{
	// The load runs in a child process, where the error report ends it with code 1 and the problem
	// text follows the loader's prefix.
	EXPECT_EXIT(test::load_clip(resting_clip().position_key(0, 0.5f, {1, 2, 3}).bytes()), testing::ExitedWithCode(1),
	            "Animation resource refused: no footer item before the end of the clip");
}

TEST(AnimationResourceDeathTest, a_header_without_the_header_item_fails_its_assertion)
{
	// These bytes go to parse_header directly, because a load would refuse them before the
	// assertion is reached.
	const datagen::Bytes bytes = resting_clip().footer().header_identifier(2).bytes();
	EXPECT_EXIT(interleaved_animation::parse_header(reinterpret_cast<const AnimationResource*>(bytes.data())),
	            testing::ExitedWithCode(1), "Assertion failed: data->header_identifier == HEADER_ITEM");
}

// Under reports that return, every refused clip loads as one bone at rest and
// plays; the process exits 0 when all did.
TEST(AnimationResourceDeathTest, a_refused_clip_is_one_bone_at_rest)
{
	auto load_all = [] {
		// Without this the first refused clip would end the process, as in the death test above.
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		const std::vector<BrokenClip> cases = broken_clips();
		unsigned resting = 0;
		for (const BrokenClip& c : cases) {
			test::Clip clip = test::load_clip(c.bytes);
			const char* at = reinterpret_cast<const char*>(clip.get());
			InterleavedAnimationEvaluator* e =
			    interleaved_animation::make(memory_globals::default_allocator(), clip->num_bones, at + clip->size);
			// Five seconds lies well past the one-second clip, so a single advance has to run to
			// the footer and stay on it. The comparison below reads one char, the low byte of the
			// footer word.
			const char* stream = e->advance(e->reset(interleaved_animation::parse_header(clip.get()).reset_point), 5.0f);
			if (clip->num_bones == 1 && clip->length == 1.0f && e->at_end() && e->rotation(0) == quaternion(0, 0, 0, 1) &&
			    *stream == interleaved_animation::FOOTER_ITEM)
				++resting;
			else
				fprintf(stderr, "kept: %s\n", c.what);
			memory_globals::default_allocator().deallocate(e);
		}
		fprintf(stderr, "resting %u of %zu\n", resting, cases.size());
		// Leaves the child at once, without running exit handlers or the destructors of locals;
		// the exit code alone carries the verdict.
		_exit(resting == cases.size() ? 0 : 1);
	};
	EXPECT_EXIT(load_all(), testing::ExitedWithCode(0), "resting 18 of 18");
}

}  // namespace kelvaron
