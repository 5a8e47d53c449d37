/*
 * Feeds animation streams to the interleaved evaluator and checks the poses, key windows and
 * triggers that come out. Evaluation owns the clip bytes and the evaluator: it resets the
 * evaluator at the clip's reset point, then passes the read position into every advance and keeps
 * the one returned. Poses are sampled from a window of four keys per bone and track, so what a
 * test sees depends on the times advanced to before. Whole clips come from tracks, while broken
 * ones are written item by item and have to end in a report.
 */
#include "engine/animation/interleaved_animation_evaluator.h"

#include "engine/animation/animation_resource.h"
#include "tests/engine/animation/animation_test_support.h"
#include "tests/engine/support/near.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace kelvaron {

namespace interleaved_animation_evaluator_test_file {

using datagen::AnimationTrack;
using datagen::AnimationWriter;

// An evaluator over bytes copied into a block of exactly their size, so that a
// read past them is caught; the bytes need not pass the loader's check.
struct Evaluation {
	// The clip's end, data + size, goes to make so that reads can be held against it. The bone
	// count is read from the copied header before anything is checked, so even a broken case needs
	// its header whole. reset gives the position from which the first advance reads on.
	explicit Evaluation(const datagen::Bytes& bytes) : data(new char[bytes.size()]), size(bytes.size())
	{
		memcpy(data.get(), bytes.data(), size);
		const auto* clip = reinterpret_cast<const AnimationResource*>(data.get());
		e = interleaved_animation::make(memory_globals::default_allocator(), clip->num_bones, data.get() + size);
		reset_point = interleaved_animation::parse_header(clip).reset_point;
		stream = e->reset(reset_point);
	}
	// e goes back to the allocator it was made with, before the members free the clip bytes it
	// reads. The unique_ptr member rules out copies, so the evaluator is not given back twice.
	~Evaluation() { memory_globals::default_allocator().deallocate(e); }

	void advance(float t) { stream = e->advance(stream, t); }
	// Sampling moves the evaluator on: a rotation read afterwards is at the same t, and loops over
	// times go upwards.
	Vector3 position(float t, unsigned bone = 0)
	{
		advance(t);
		return e->position(bone);
	}

	std::unique_ptr<char[]> data;
	size_t size;
	InterleavedAnimationEvaluator* e;
	const char* reset_point;
	const char* stream;
};

Quaternion q(const datagen::Float4& f) { return {f[0], f[1], f[2], f[3]}; }

// Compares component by component, so q and -q differ here although they are the same turn. A
// tolerance of 0 asks for equality, and a NaN in either one fails, because comparisons with NaN
// are false.
testing::AssertionResult rotations_near(const Quaternion& a, const Quaternion& b, float tolerance = 1e-5f)
{
	if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
	    std::fabs(a.w - b.w) <= tolerance)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
	                                   << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// Every bone rests at the origin without rotation. The stream stops right after the sync item, so
// a test appends its own items and has to close with footer() unless the missing footer is the
// point.
AnimationWriter resting_stream(uint32_t bones = 1)
{
	AnimationWriter w(bones, 1.0f);
	w.unpacked_sync(std::vector<AnimationWriter::Bone>(bones, AnimationWriter::Bone{{0, 0, 0}, {0, 0, 0, 1}}));
	return w;
}

// Streams the loader would refuse, read by an evaluator all the same: each is
// a fatal report naming what is wrong, never a read outside the clip.
struct BrokenStream {
	const char* what;
	datagen::Bytes bytes;
	const char* report;
};

std::vector<BrokenStream> broken_streams()
{
	// Dropping the last 4 bytes leaves the item's type in place but makes its size reach past the
	// end. The sync item below is one byte short for the same reason.
	datagen::Bytes cut_key = resting_stream().position_key(0, 0.0f, {1, 2, 3}).bytes();
	cut_key.resize(cut_key.size() - 4);
	datagen::Bytes cut_sync = resting_stream(3).bytes();
	cut_sync.resize(cut_sync.size() - 1);
	// The reports are matched as regular expressions, hence the escaped + and |. A bone index has
	// to be below the bone count, so with two bones 2 is the first one refused. The bytes 0, 0x40
	// read as the little-endian word 0x4000, whose top two bits are 01.
	return {
	    {"a packed key of bone 1023", resting_stream(2).packed_position_key(1023, 0, {0, 0, 0}).footer().bytes(),
	     "Assertion failed: bone < _num_bones"},
	    {"an unpacked key of bone 2", resting_stream(2).rotation_key(2, 0.0f, {0, 0, 0, 1}).footer().bytes(),
	     "Assertion failed: bone < _num_bones"},
	    {"no footer", resting_stream().position_key(0, 0.0f, {1, 2, 3}).bytes(), "Animation stream ends without a footer item."},
	    {"a key cut short", cut_key, "Assertion failed: p \\+ item size <= end"},
	    {"a sync item cut short", cut_sync, "Assertion failed: p \\+ item size <= end"},
	    {"an unknown word", resting_stream().raw({7, 0}).footer().bytes(), "Unknown animation stream item."},
	    {"a word with the top bits 01", resting_stream().raw({0, 0x40}).footer().bytes(), "Unknown animation stream item."},
	    {"a stream without a sync item", AnimationWriter(1, 1.0f).footer().bytes(),
	     "Assertion failed: type == interleaved_animation::SYNC_ITEM \\|\\| type == "
	     "interleaved_animation::UNPACKED_SYNC_ITEM"},
	};
}

}  // namespace interleaved_animation_evaluator_test_file

using namespace interleaved_animation_evaluator_test_file;

TEST(InterleavedAnimationEvaluator, a_track_without_keys_keeps_its_start_pose)
{
	// The other bone has keys, so the stream does carry items; none of them may touch the window
	// of bone 1.
	AnimationTrack moving;
	moving.positions = {{0.5f, {1, 1, 1}}, {1.0f, {2, 2, 2}}};
	AnimationTrack still;
	still.start_position = {3, 4, 5};
	still.start_rotation = test::axis_angle_z(0.5f);
	Evaluation ev(datagen::animation_from_tracks(1.0f, {moving, still}, false));
	// 7.0 lies far past the clip's length of 1.0, where the pose has to hold as well.
	for (float t : {0.0f, 0.3f, 0.75f, 1.0f, 7.0f}) {
		EXPECT_TRUE(test::vectors_near({3, 4, 5}, ev.position(t, 1), 0.0f)) << t;
		EXPECT_TRUE(rotations_near(q(test::axis_angle_z(0.5f)), ev.e->rotation(1), 0.0f)) << t;
	}
}

TEST(InterleavedAnimationEvaluator, one_key_after_the_start_pose_is_reached_half_way_at_half_time)
{
	for (bool packed : {false, true}) {
		AnimationTrack track;
		track.start_position = {1, 2, 3};
		track.positions = {{1.0f, {3, 6, -1}}};
		Evaluation ev(datagen::animation_from_tracks(2.0f, {track}, packed));
		// Packed keys come back rounded, so they get the wider tolerance.
		const float tolerance = packed ? 4e-4f : 1e-6f;
		EXPECT_TRUE(test::vectors_near({1, 2, 3}, ev.position(0.0f), tolerance)) << packed;
		// Half way from {1, 2, 3} to {3, 6, -1} is {(1 + 3) / 2, (2 + 6) / 2, (3 - 1) / 2} = {2,
		// 4, 1}.
		EXPECT_TRUE(test::vectors_near({2, 4, 1}, ev.position(0.5f), tolerance)) << packed;
		EXPECT_TRUE(test::vectors_near({3, 6, -1}, ev.position(1.0f), tolerance)) << packed;
		// Past the last key but still inside the clip of length 2: the key's value holds.
		EXPECT_TRUE(test::vectors_near({3, 6, -1}, ev.position(1.5f), tolerance)) << packed;
	}
}

// Key k of a track is needed once time reaches key k - 2: with keys at 0.5,
// 1.0 and 1.5, the third arrives exactly at 0.5.
TEST(InterleavedAnimationEvaluator, a_key_applies_at_exactly_its_need_time)
{
	AnimationTrack track;
	track.positions = {{0.5f, {1, 0, 0}}, {1.0f, {2, 0, 0}}, {1.5f, {3, 0, 0}}};
	track.rotations = {{0.5f, {0, 0, 0, 1}}, {1.0f, {0, 0, 0, 1}}, {1.5f, {0, 0, 0, 1}}};
	Evaluation ev(datagen::animation_from_tracks(2.0f, {track}, false));
	// nextafter gives the largest float below 0.5. Slot 3 holds the newest key, and that is still
	// the one at 1.0.
	ev.advance(std::nextafter(0.5f, 0.0f));
	EXPECT_EQ(1.0f, ev.e->bones()[0].pos[3].t);
	EXPECT_EQ(1.0f, ev.e->bones()[0].rot[3].t);
	// At 0.5 the stretch from 0.5 to 1.0 begins, and its curve also needs the neighbour beyond it,
	// the key at 1.5. That is why a key is due two keys early.
	ev.advance(0.5f);
	EXPECT_EQ(1.5f, ev.e->bones()[0].pos[3].t);
	EXPECT_EQ(1.5f, ev.e->bones()[0].rot[3].t);
	// The start pose has moved to the oldest slot: the window now reads 0, 0.5, 1.0, 1.5.
	EXPECT_EQ(0.0f, ev.e->bones()[0].pos[0].t);
}

// A walk stops at the first item not yet due, even with due items behind it:
// items placed late are applied late, never skipped.
TEST(InterleavedAnimationEvaluator, items_apply_strictly_in_stream_order)
{
	// The trigger due at 0.8 stands in front of a key due at 0.1, an order that holds the key
	// back.
	datagen::Bytes bytes = resting_stream(2)
	                           .trigger("late", 0.8f)
	                           .position_key(1, 0.1f, {1, 0, 0})
	                           .footer()
	                           .bytes();
	Evaluation ev(bytes);
	ev.advance(0.5f);
	EXPECT_EQ(0u, ev.e->num_triggers());
	// Bone 1 still has its start pose, at time 0, in the newest slot, although its key was due at
	// 0.1.
	EXPECT_EQ(0.0f, ev.e->bones()[1].pos[3].t);
	// Reaching 0.8 frees the trigger and, in the same walk, the key behind it.
	ev.advance(0.8f);
	EXPECT_EQ(1u, ev.e->num_triggers());
	EXPECT_EQ(0.1f, ev.e->bones()[1].pos[3].t);
	EXPECT_TRUE(ev.e->at_end());
}

TEST(InterleavedAnimationEvaluator, past_the_last_key_every_track_holds_and_the_footer_stays_next)
{
	AnimationTrack track;
	track.positions = {{0.2f, {1, 0, 0}}, {0.4f, {2, 0, 0}}, {0.6f, {5, 0, 0}}};
	// A lone key has no key two before it and is needed from the start, so at 0.19 the last
	// position key is what keeps the stream from its end.
	track.rotations = {{0.3f, test::axis_angle_z(1.0f)}};
	Evaluation ev(datagen::animation_from_tracks(1.0f, {track}, false));
	// The last key is needed at 0.2, the time of the key two before it.
	ev.advance(0.19f);
	EXPECT_FALSE(ev.e->at_end());
	ev.advance(3.0f);
	EXPECT_TRUE(ev.e->at_end());
	// The position stays on the footer instead of behind it, so later advances can be handed the
	// same pointer again.
	EXPECT_EQ(interleaved_animation::FOOTER_ITEM, ev.stream[0]);
	EXPECT_TRUE(test::vectors_near({5, 0, 0}, ev.e->position(0), 0.0f));
	EXPECT_TRUE(rotations_near(q(test::axis_angle_z(1.0f)), ev.e->rotation(0), 0.0f));
	const char* before = ev.stream;
	ev.advance(9.0f);
	EXPECT_EQ(before, ev.stream);
	// A reset starts over and clears the end.
	ev.stream = ev.e->reset(ev.reset_point);
	EXPECT_FALSE(ev.e->at_end());
	EXPECT_EQ(0.0f, ev.e->time());
	EXPECT_TRUE(test::vectors_near({0, 0, 0}, ev.e->position(0), 0.0f));
}

TEST(InterleavedAnimationEvaluator, seventeen_triggers_leave_sixteen_the_last_being_the_seventeenth)
{
	std::vector<datagen::AnimationTrigger> triggers;
	// The last trigger is due at 0.16, so the single advance to 0.5 passes all seventeen.
	for (int i = 0; i < 17; ++i)
		triggers.push_back({"trigger" + std::to_string(i), 0.01f * static_cast<float>(i)});
	Evaluation ev(datagen::animation_from_tracks(1.0f, {AnimationTrack()}, false, triggers));
	ev.advance(0.5f);
	// There is room for 16. A trigger that finds the list full overwrites the last slot, so
	// trigger15 is the one lost and trigger16 takes its place.
	ASSERT_EQ(16u, ev.e->num_triggers());
	for (int i = 0; i < 15; ++i)
		EXPECT_EQ(IdString32(("trigger" + std::to_string(i)).c_str()), ev.e->triggers()[i]) << i;
	EXPECT_EQ(IdString32("trigger16"), ev.e->triggers()[15]);
	// Taking them empties the count; the ids stay in place and later ones
	// fill from the start again.
	ev.e->clear_triggers();
	EXPECT_EQ(0u, ev.e->num_triggers());
	EXPECT_EQ(IdString32("trigger16"), ev.e->triggers()[15]);
	// Triggers outlive a reset: they are only ever taken.
	ev.stream = ev.e->reset(ev.reset_point);
	// Time 0 is enough for trigger0, which is due at exactly 0; trigger1 waits for 0.01.
	ev.advance(0.0f);
	ASSERT_EQ(1u, ev.e->num_triggers());
	EXPECT_EQ(IdString32("trigger0"), ev.e->triggers()[0]);
}

TEST(InterleavedAnimationEvaluator, a_negated_rotation_key_keeps_the_interpolation_constant)
{
	// q and -q are the same turn, but blending them component by component meets zero half way:
	// 0.5q - 0.5q has no direction left to normalise.
	const Quaternion turn = q(test::axis_angle_z(0.6f));
	AnimationTrack track;
	track.start_rotation = {turn.x, turn.y, turn.z, turn.w};
	track.rotations = {{1.0f, {-turn.x, -turn.y, -turn.z, -turn.w}}};
	Evaluation ev(datagen::animation_from_tracks(1.0f, {track}, false));
	for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
		ev.advance(t);
		EXPECT_TRUE(rotations_near(turn, ev.e->rotation(0), 1e-6f)) << t;
	}
	// The sign is already settled in the stored key: slot 3 holds turn itself, not the negated
	// value from the stream.
	EXPECT_TRUE(rotations_near(turn, ev.e->bones()[0].rot[3].q, 0.0f));
}

// The tangents scale with the neighbouring keys' spacing, so uneven keys are
// still passed through exactly at their times.
TEST(InterleavedAnimationEvaluator, unevenly_spaced_keys_are_passed_through)
{
	// The gaps run 0.05, 0.05, 0.8, 0.1 and 1.5, so neighbouring tangents differ widely in scale.
	const std::vector<std::pair<float, datagen::Float3>> keys = {
	    {0.05f, {1, -2, 0.5f}}, {0.1f, {4, 0, 0}}, {0.9f, {-3, 1, 2}}, {1.0f, {0, 0, 7}}, {2.5f, {2, 2, 2}}};
	const std::vector<std::pair<float, datagen::Float4>> turns = {
	    {0.02f, test::axis_angle_z(0.3f)}, {0.7f, test::axis_angle_z(1.4f)}, {0.75f, test::axis_angle_z(-0.2f)},
	    {2.0f, test::axis_angle_z(2.0f)}};
	AnimationTrack track;
	track.positions = keys;
	track.rotations = turns;
	Evaluation ev(datagen::animation_from_tracks(3.0f, {track}, false));
	// Merges both tracks' key times into one list. Position key i is stored as i and rotation key
	// i as -1 - i, so the sign tells the track: rotation key 2 becomes -3, and -1 - (-3) gives 2
	// again.
	std::vector<std::pair<float, int>> times;
	for (size_t i = 0; i < keys.size(); ++i)
		times.push_back({keys[i].first, static_cast<int>(i)});
	for (size_t i = 0; i < turns.size(); ++i)
		times.push_back({turns[i].first, -1 - static_cast<int>(i)});
	// One evaluator serves both tracks and is moved forwards, so the times have to be in order.
	std::sort(times.begin(), times.end());
	for (auto [t, which] : times) {
		ev.advance(t);
		if (which >= 0) {
			const datagen::Float3& v = keys[which].second;
			EXPECT_TRUE(test::vectors_near({v[0], v[1], v[2]}, ev.e->position(0), 1e-5f)) << t;
		} else {
			EXPECT_TRUE(rotations_near(q(turns[-1 - which].second), ev.e->rotation(0), 1e-5f)) << t;
		}
	}
	// Between keys the curve moves on: it is not a step.
	Evaluation between(datagen::animation_from_tracks(3.0f, {track}, false));
	// 0.5 lies between the keys at 0.1, with x = 4, and 0.9, with x = -3. Being clear of both
	// values rules out holding either key. A new evaluation is used because the first one already
	// stands at 2.5.
	const Vector3 mid = between.position(0.5f);
	EXPECT_GT(std::fabs(mid.x - 4.0f), 0.1f);
	EXPECT_GT(std::fabs(mid.x + 3.0f), 0.1f);
}

TEST(InterleavedAnimationEvaluator, a_copy_takes_the_windows_and_the_triggers)
{
	AnimationTrack track;
	track.positions = {{0.5f, {1, 0, 0}}, {1.0f, {2, 0, 0}}, {1.5f, {3, 0, 0}}, {2.0f, {4, 0, 0}}};
	Evaluation a(datagen::animation_from_tracks(2.0f, {track, track}, false, {{"t", 0.2f}}));
	a.advance(0.7f);
	// Made without a clip end. The assignment has to bring over the one of a, or b could not read
	// on in the stream.
	InterleavedAnimationEvaluator* b = interleaved_animation::make(memory_globals::default_allocator(), 2, nullptr);
	*b = *a.e;
	EXPECT_EQ(0.7f, b->time());
	EXPECT_EQ(1u, b->num_triggers());
	// The read position is held by the caller, so the copy starts from the one that a has reached.
	const char* stream = a.stream;
	for (float t : {0.7f, 1.2f, 1.9f}) {
		stream = b->advance(stream, t);
		// a.position moves a to the same t, so the two walk side by side over the same bytes.
		// Those belong to a, which has to outlive b's reading.
		EXPECT_TRUE(test::vectors_near(a.position(t, 1), b->position(1), 0.0f)) << t;
	}
	EXPECT_EQ(a.stream, stream);
	memory_globals::default_allocator().deallocate(b);
}

TEST(InterleavedAnimationEvaluator, make_gives_blocks_of_whole_sixteen_bytes)
{
	for (unsigned bones : {1u, 2u, 3u, 60u}) {
		// The size grows with the bone count, and a multiple of 16 keeps whatever is laid right
		// behind a block aligned as well.
		EXPECT_EQ(0u, interleaved_animation::size(bones) % 16) << bones;
		InterleavedAnimationEvaluator* e = interleaved_animation::make(memory_globals::default_allocator(), bones, nullptr);
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(e) % 16);
		EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(e->bones()) % 16);
		EXPECT_EQ(bones, e->num_bones());
		EXPECT_EQ(0.0f, e->time());
		EXPECT_FALSE(e->at_end());
		EXPECT_EQ(0u, e->num_triggers());
		memory_globals::default_allocator().deallocate(e);
	}
}

// One stream per test: each report is a process of its own.
class InterleavedAnimationEvaluatorBrokenDeathTest : public testing::TestWithParam<unsigned> {};

TEST_P(InterleavedAnimationEvaluatorBrokenDeathTest, a_broken_stream_is_fatal)
{
	// The list is built anew for each test; at() throws on an index past its end.
	const BrokenStream c = broken_streams().at(GetParam());
	SCOPED_TRACE(c.what);
	// The evaluation is made inside the statement because the constructor's reset can already
	// report, as it may for a stream without a sync item.
	EXPECT_EXIT(
	    {
		    Evaluation ev(c.bytes);
		    ev.advance(1.0f);
	    },
	    testing::ExitedWithCode(1), c.report);
}

// The range follows the length of the list, so a new broken stream gets its own test without a
// change here.
INSTANTIATE_TEST_SUITE_P(EveryBrokenStream, InterleavedAnimationEvaluatorBrokenDeathTest,
                         testing::Range(0u, static_cast<unsigned>(broken_streams().size())));

TEST(InterleavedAnimationEvaluatorDeathTest, time_never_goes_below_zero)
{
	EXPECT_EXIT(
	    {
		    Evaluation ev(resting_stream().footer().bytes());
		    ev.advance(-0.5f);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: to >= 0");
}

// A block is sized for its bone count, so copying two bones into a block made for one would run
// past its end.
TEST(InterleavedAnimationEvaluatorDeathTest, copies_need_the_same_bone_count)
{
	EXPECT_EXIT(
	    {
		    Evaluation one(resting_stream(1).footer().bytes());
		    Evaluation two(resting_stream(2).footer().bytes());
		    *one.e = *two.e;
	    },
	    testing::ExitedWithCode(1), "Assertion failed: _num_bones == o._num_bones");
}

// Under reports that return, the evaluator stops at the broken item and later
// advances read nothing more; the process exits 0 when every stream stopped.
TEST(InterleavedAnimationEvaluatorDeathTest, after_a_returning_report_the_stream_is_read_no_further)
{
	auto run_all = [] {
		test::ScopedReturningReports reports;
		error_internal::set_console_wait_time(0.0f);
		const std::vector<BrokenStream> cases = broken_streams();
		unsigned stopped = 0;
		for (const BrokenStream& c : cases) {
			Evaluation ev(c.bytes);
			ev.advance(1.0f);
			// Whether the report came in reset or in the first advance, the position now has to
			// stay put: the advance to 2.0 must return the same pointer.
			const char* at = ev.stream;
			ev.advance(2.0f);
			const Vector3 p = ev.e->position(0);
			// at_end also becomes true after a report, not just at a footer. The pose must stay
			// finite even where no sync item ever filled the window.
			if (ev.e->at_end() && ev.stream == at && std::isfinite(p.x))
				++stopped;
			else
				fprintf(stderr, "went on: %s\n", c.what);
		}
		fprintf(stderr, "stopped %u of %zu\n", stopped, cases.size());
		// _exit leaves the child at once, without running destructors or exit handlers. The count
		// is in the expected text as well, so a new broken stream changes it.
		_exit(stopped == cases.size() ? 0 : 1);
	};
	EXPECT_EXIT(run_all(), testing::ExitedWithCode(0), "stopped 8 of 8");
}

}  // namespace kelvaron
