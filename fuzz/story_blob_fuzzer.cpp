// Story blobs as a level's compiled data holds them. With the first byte odd,
// the input edits a whole story from our writer (pairs of offset and value),
// so the fuzzer reaches past the header; otherwise it is read as it is. What
// the check passes must then play, loop, reverse and fire its events without
// reading outside the blob or tripping an assertion.

#include "application/story/story_player.h"
#include "foundation/memory/memory_globals.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/story_writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

datagen::Bytes whole_story()
{
	datagen::StoryRecord s;
	s.start = -1.0f;
	s.end = 3.0f;
	datagen::StoryCurveRecord line = datagen::story_node_curve(0, 0, 0, datagen::STORY_LINEAR, {{0, 0}, {1, 2}, {2, 1}});
	line.left_behavior = 2;
	line.right_behavior = 4;
	datagen::StoryCurveRecord quat =
	    datagen::story_node_curve(1, 5, 9, datagen::STORY_QUATERNION, {{0, 0, 0, 0, 1}, {1, 0, 1, 0, 0}});
	quat.right_behavior = 3;
	datagen::StoryCurveRecord cubic =
	    datagen::story_node_curve(0, 7, 3, datagen::STORY_CUBIC, {{0, 1, 0, 0}, {1, 2, datagen::STORY_STEPPED, 1}});
	cubic.left_behavior = 1;
	cubic.right_behavior = 1;
	s.curves = {line, quat, cubic};
	s.events = {{1, 0, {0.5f, 1.0f, 2.5f}}, {2, 1, {0.0f}}};
	return datagen::story_blob(s);
}

void count(void* data) { ++*static_cast<unsigned*>(*static_cast<unsigned**>(data)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	fuzz::reports_return();
	static const datagen::Bytes whole = whole_story();
	const std::vector<uint8_t> bytes = fuzz::edited_or_raw(data, size, whole);
	// Exactly the checked bytes, 4-byte aligned, so that a read past them is seen.
	Allocator& a = memory_globals::default_allocator();
	void* blob = a.allocate(bytes.size() ? bytes.size() : 1, 4);
	if (!bytes.empty())
		memcpy(blob, bytes.data(), bytes.size());
	if (story::check_blob(blob, bytes.size()) == nullptr) {
		StoryPlayer* player = StoryPlayer::make(a);
		const PlayingStoryId id =
		    player->play(nullptr, *static_cast<const story::StoryBlob*>(blob), matrix4x4_identity(), 0, nullptr);
		unsigned fired = 0;
		unsigned* counter = &fired;
		for (unsigned name : {1u, 2u})
			player->set_event_callback(id, name, Callback64(&count, counter));
		const story::LoopMode::Enum modes[] = {story::LoopMode::LOOP, story::LoopMode::PING_PONG,
		                                       story::LoopMode::NONE};
		float step = 0.37f;
		for (story::LoopMode::Enum mode : modes) {
			player->set_loop_mode(id, mode);
			for (int frame = 0; frame < 16; ++frame) {
				player->advance_time(step);
				player->write_out();
			}
			step = -step * 3.0f;
		}
		player->set_time(id, -1e30f);
		player->write_out();
		player->set_time(id, NAN);
		player->write_out();
		StoryPlayer::destroy(a, player);
	}
	a.deallocate(blob);
	return 0;
}
