#include "application/story/story_player.h"

#include "foundation/memory/allocator.h"

namespace kelvaron {

StoryPlayer* StoryPlayer::make(Allocator& a) { return a.make_new<StoryPlayer>(); }

void StoryPlayer::destroy(Allocator& a, StoryPlayer* player) { a.make_delete(player); }

}  // namespace kelvaron
