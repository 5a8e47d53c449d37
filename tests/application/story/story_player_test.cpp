// Story time, loops, speed and event firing, on stories without units.

#include "application/story/story_player.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/story_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace kelvaron;

namespace story_player_test {

// The address of a function-local static gives a distinct, non-null Level pointer without building
// a Level. It may only be compared, as here; reading through it would treat an int as a Level.
const Level* level_a() { static int a; return reinterpret_cast<const Level*>(&a); }
const Level* level_b() { static int b; return reinterpret_cast<const Level*>(&b); }

// Which events fired, in order, by name.
struct Fired {
	std::vector<unsigned> names;
};

// What record_event gets behind its void pointer. The cast there is unchecked, so a callback made
// with record_event must be given exactly this type.
struct FiredArg {
	Fired* fired;
	unsigned name;
};

void record_event(void* data)
{
	FiredArg& a = *static_cast<FiredArg*>(data);
	a.fired->names.push_back(a.name);
}

// The player has to go back to destroy with the allocator that make was given. The destructor body
// runs before the members are torn down, so the blobs and the fired list are still there while the
// player is destroyed.
class StoryPlayerTest : public ::testing::Test {
protected:
	StoryPlayerTest() : player(StoryPlayer::make(memory_globals::default_allocator())) {}
	~StoryPlayerTest() override { StoryPlayer::destroy(memory_globals::default_allocator(), player); }

	// A story of the given events (name, first position, key times) over [start, end].
	const story::StoryBlob& blob(std::vector<datagen::StoryEventRecord> events, float start = 0.0f,
	                             float end = 10.0f)
	{
		datagen::StoryRecord s;
		s.start = start;
		s.end = end;
		s.events = std::move(events);
		blobs.push_back(datagen::story_blob(s));
		// The reference points into the bytes' buffer, not at the Bytes object. Tests hold one
		// blob while making a second, so that buffer must stay in place when the vector of blobs
		// grows.
		return *reinterpret_cast<const story::StoryBlob*>(blobs.back().data());
	}

	PlayingStoryId play(const story::StoryBlob& b, const Level* level = nullptr)
	{
		const PlayingStoryId id = player->play(level, b, matrix4x4_identity(), 0, nullptr);
		// Only names 1 to 4 are recorded, so an event with a higher name in a test story would
		// fire unseen. The callbacks need the id that play returns, hence the order.
		for (unsigned name = 1; name <= 4; ++name)
			player->set_event_callback(id, name, Callback64(&record_event, FiredArg{&fired, name}));
		return id;
	}

	// Fired names over n write-outs.
	std::vector<unsigned> write_out(unsigned n = 1)
	{
		// Cleared first, so the result lists just what these n write-outs fired and not what
		// earlier calls left behind.
		fired.names.clear();
		for (unsigned i = 0; i < n; ++i)
			player->write_out();
		return fired.names;
	}

	StoryPlayer* player;
	std::vector<datagen::Bytes> blobs;
	Fired fired;
};

using Names = std::vector<unsigned>;

TEST_F(StoryPlayerTest, ids_count_up_and_are_not_reused)
{
	const story::StoryBlob& b = blob({});
	EXPECT_EQ(0u, play(b));
	EXPECT_EQ(1u, play(b));
	player->stop(0);
	EXPECT_FALSE(player->is_playing(0));
	EXPECT_TRUE(player->is_playing(1));
	// Id 0 is free again after the stop, yet the next story gets 2: an old id can never come to
	// mean a newer story.
	EXPECT_EQ(2u, play(b));
	player->stop(7);  // not playing: nothing
	player->set_time(7, 1.0f);
	EXPECT_TRUE(player->is_playing(2));
}

TEST_F(StoryPlayerTest, keys_passed_in_one_step_fire_one_per_write_out)
{
	const PlayingStoryId id = play(blob({{1, 0, {1.0f, 1.1f, 1.2f}}}));
	player->set_time(id, 0.9f);
	EXPECT_EQ(Names(), write_out());
	// 0.9 + 0.6 = 1.5 passes the keys at 1.0, 1.1 and 1.2 in one step. A write-out fires at most
	// one key of an event, so three write-outs drain them and the fourth finds none left.
	player->advance_time(0.6f);
	EXPECT_FLOAT_EQ(1.5f, player->time(id));
	EXPECT_EQ(Names({1}), write_out());
	EXPECT_EQ(Names({1}), write_out());
	EXPECT_EQ(Names({1}), write_out());
	EXPECT_EQ(Names(), write_out());
}

TEST_F(StoryPlayerTest, speed_zero_fires_nothing_and_keeps_positions)
{
	const PlayingStoryId id = play(blob({{1, 0, {1.0f}}}));
	// The speed has to be zero before the time is set. At forward speed, set_time would carry the
	// event's position past the key at 1, as the second half of the test shows.
	player->set_speed(id, 0.0f);
	player->set_time(id, 5.0f);
	player->advance_time(1.0f);
	EXPECT_EQ(Names(), write_out(3));
	// The position still names the key at 1, which lies behind time 5.
	player->set_speed(id, 1.0f);
	EXPECT_EQ(Names({1}), write_out());

	// A set_time while playing forward moves the position past it.
	const PlayingStoryId other = play(blob({{2, 0, {1.0f}}}));
	// With the first story gone, any name in the list below could only come from the second.
	player->stop(id);
	player->set_time(other, 5.0f);
	EXPECT_EQ(Names(), write_out());
}

TEST_F(StoryPlayerTest, loop_jumps_to_the_loop_start_and_drops_what_it_skipped)
{
	const PlayingStoryId id = play(blob({{1, 0, {0.5f}}, {2, 0, {1.5f}}}, 0.0f, 2.0f));
	player->set_loop_mode(id, story::LoopMode::LOOP);
	player->advance_time(1.0f);
	EXPECT_EQ(Names({1}), write_out());
	// 1.0 + 1.5 = 2.5 overshoots the end at 2. The time lands on 0 exactly, not on the 0.5 left
	// over, and the key at 1.5 that was crossed on the way never fires. The event positions start
	// over too, which is why the key at 0.5 fires again after the next 0.6.
	player->advance_time(1.5f);
	EXPECT_EQ(0.0f, player->time(id));
	EXPECT_EQ(Names(), write_out(2));
	player->advance_time(0.6f);
	EXPECT_EQ(Names({1}), write_out());
}

TEST_F(StoryPlayerTest, ping_pong_turns_past_the_range_end_and_below_zero)
{
	const PlayingStoryId id = play(blob({}));
	player->set_loop_mode(id, story::LoopMode::PING_PONG);
	// The time goes 0 + 5.5 = 5.5, past the end at 5, so the direction flips; then 5.5 - 5 = 0.5,
	// which is below the range start of 2 but does not turn it; then 0.5 - 1 = -0.5, which does,
	// and -0.5 + 1 = 0.5. Going backwards, zero is the turning point and the range start is not.
	player->set_loop_range(id, 2.0f, 5.0f);
	player->advance_time(5.5f);
	EXPECT_FLOAT_EQ(5.5f, player->time(id));  // not clamped
	player->advance_time(5.0f);
	EXPECT_FLOAT_EQ(0.5f, player->time(id));  // backwards past the range start
	player->advance_time(1.0f);
	EXPECT_FLOAT_EQ(-0.5f, player->time(id));
	player->advance_time(1.0f);
	EXPECT_FLOAT_EQ(0.5f, player->time(id));  // turned below zero
}

TEST_F(StoryPlayerTest, backward_play_before_every_key_fires_nothing)
{
	const PlayingStoryId id = play(blob({{1, 0, {2.0f, 3.0f}}}));
	// The speed is set first so that set_time looks for a key in the backward direction. None lies
	// below time 1, and the repeated write-outs show that this "no key" state holds.
	player->set_speed(id, -1.0f);
	player->set_time(id, 1.0f);
	player->advance_time(0.5f);
	EXPECT_EQ(Names(), write_out(3));
}

TEST_F(StoryPlayerTest, reversing_fires_the_keys_ahead_then_walks_back)
{
	const PlayingStoryId id = play(blob({{1, 0, {2.0f, 4.0f}}}));
	player->set_time(id, 3.0f);  // the position names the key at 4
	// Reversing leaves the position where it was and only turns the test for being due: backwards,
	// a key is due when the time is below it. At time 3 the key at 4 therefore fires at once.
	player->set_speed(id, -1.0f);
	EXPECT_EQ(Names({1}), write_out());
	// Now at the key at 3 backwards (2), which lies below time 3: not due.
	EXPECT_EQ(Names(), write_out());
	// 3.0 - 1.5 = 1.5 drops below the key at 2, which fires; no earlier key follows it.
	player->advance_time(1.5f);
	EXPECT_EQ(Names({1}), write_out());
	EXPECT_EQ(Names(), write_out());
}

TEST_F(StoryPlayerTest, stop_all_from_level_takes_exactly_that_levels_stories)
{
	const story::StoryBlob& b = blob({});
	// Ids 2 and 3 are neighbours of the same level, so a removal that steps over the entry after a
	// removed one would leave story 3 playing. The array index equals the id because a fresh
	// player counts from 0.
	const Level* levels[] = {level_a(), level_b(), level_a(), level_a(), level_b()};
	for (const Level* l : levels)
		play(b, l);
	player->stop_all_from_level(level_a());
	for (PlayingStoryId id = 0; id < 5; ++id)
		EXPECT_EQ(levels[id] == level_b(), player->is_playing(id)) << id;
}

TEST_F(StoryPlayerTest, length_is_the_blobs_range)
{
	const PlayingStoryId id = play(blob({}, 1.0f, 4.5f));
	// A loop range narrows what is repeated, not the length: 4.5 - 1.0 = 3.5 still, where the loop
	// range would give 1.
	player->set_loop_range(id, 2.0f, 3.0f);
	EXPECT_FLOAT_EQ(3.5f, player->length(id));
}

// Stops the story whose id it holds and starts another.
struct Meddler {
	StoryPlayer* player;
	PlayingStoryId victim;
	const story::StoryBlob* blob;
	// Points at a counter in the test, so both callbacks add to one total.
	unsigned* calls;
};

void meddle(void* data)
{
	Meddler& m = *static_cast<Meddler*>(data);
	++*m.calls;
	m.player->stop(m.victim);
	// This runs inside write_out, so the player's set of stories both shrinks and grows while it
	// is being walked. The argument is still read here after the stop, so the callback's data must
	// stay readable until the callback returns.
	for (int i = 0; i < 8; ++i)
		m.player->play(nullptr, *m.blob, matrix4x4_identity(), 0, nullptr);
}

TEST_F(StoryPlayerTest, callbacks_may_stop_their_own_story_and_start_others)
{
	const story::StoryBlob& b = blob({{1, 0, {0.5f}}, {2, 0, {0.5f}}});
	const story::StoryBlob& quiet = blob({});
	unsigned calls = 0;
	const PlayingStoryId first = player->play(nullptr, b, matrix4x4_identity(), 0, nullptr);
	const PlayingStoryId second = player->play(nullptr, b, matrix4x4_identity(), 0, nullptr);
	// Each story gets a callback for one of its two events. The first story's callback removes the
	// story that is being written out; the second's then stops an id that is already gone, which
	// does nothing, and so the total is two.
	player->set_event_callback(first, 1, Callback64(&meddle, Meddler{player, first, &quiet, &calls}));
	player->set_event_callback(second, 2, Callback64(&meddle, Meddler{player, first, &quiet, &calls}));
	player->advance_time(1.0f);
	player->write_out();
	EXPECT_FALSE(player->is_playing(first));
	EXPECT_TRUE(player->is_playing(second));
	EXPECT_EQ(2u, calls);  // the first story's second event went with it
	player->write_out();
	EXPECT_EQ(2u, calls);
}

using StoryPlayerDeathTest = StoryPlayerTest;

TEST_F(StoryPlayerDeathTest, questions_about_stories_that_do_not_play)
{
	// Asking for the time or length of an unknown id ends the process, while stop and set_time
	// ignore one. The statement runs in a child process, so the fixture's player is unharmed.
	EXPECT_EXIT(player->time(3), testing::ExitedWithCode(1),
	            "Assertion failed: idx != UINT_MAX\n\nCannot get time of non-playing animation");
	EXPECT_EXIT(player->length(3), testing::ExitedWithCode(1),
	            "Assertion failed: idx != UINT_MAX\n\nCannot get length of non-playing animation.");
	datagen::StoryRecord s;
	s.version = 3;
	// Built here because blob() offers no way to choose a version.
	const datagen::Bytes old = datagen::story_blob(s);
	EXPECT_EXIT(play(*reinterpret_cast<const story::StoryBlob*>(old.data())), testing::ExitedWithCode(1),
	            "Assertion failed: resource.header.version == VERSION\n\nBad story resource version");
}

}  // namespace story_player_test
