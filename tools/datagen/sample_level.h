#pragma once
// The sample game's level: a grey floor slab with a post standing on it, a
// story that raises the post, a volume over the slab, and a flow that spawns
// a grey box on the slab when the level is loaded and takes it away again
// at the external event SAMPLE_LEVEL_CLEAR_EVENT. The boot script places the
// level up and to the right of the camera's view, against the background and
// clear of the rest of the scene.

#include "tools/datagen/game_data.h"
#include "tools/datagen/level_writer.h"

#include <vector>

namespace datagen {

inline constexpr const char* SAMPLE_LEVEL = "levels/sample";
inline constexpr const char* SAMPLE_LEVEL_FLOOR_UNIT = "levels/sample_floor";
inline constexpr const char* SAMPLE_LEVEL_POST_UNIT = "levels/sample_post";
inline constexpr const char* SAMPLE_LEVEL_SPAWNED_UNIT = "levels/sample_spawned";
inline constexpr const char* SAMPLE_LEVEL_STORY = "rise";
inline constexpr const char* SAMPLE_LEVEL_VOLUME = "spawn_area";
inline constexpr const char* SAMPLE_LEVEL_CLEAR_EVENT = "clear";
// Where the boot script loads the level, in the camera unit's space (it
// holds the same numbers).
inline constexpr float SAMPLE_LEVEL_POSITION[3] = {4.5f, 14.0f, 1.0f};
// In level space: the slab's top at z 0; the post on it to the left; the
// spawned box on it to the right.
inline constexpr float SAMPLE_LEVEL_FLOOR_HALF_SIZE[3] = {1.8f, 1.0f, 0.1f};
inline constexpr float SAMPLE_LEVEL_POST_HALF_SIZE = 0.3f;
inline constexpr float SAMPLE_LEVEL_POST_AT[3] = {-1.1f, 0.0f, 0.3f};
inline constexpr float SAMPLE_LEVEL_SPAWNED_HALF_SIZE = 0.6f;
inline constexpr float SAMPLE_LEVEL_SPAWNED_AT[3] = {0.8f, 0.0f, 0.6f};
// The story lifts the post's centre to this height over this many seconds.
inline constexpr float SAMPLE_LEVEL_POST_RISEN = 0.9f;
inline constexpr float SAMPLE_LEVEL_STORY_LENGTH = 4.0f;

// The level: the slab and the post, the story, the volume and the flow.
LevelRecord sample_level();
// The level, its three units' resources and the material a level spawns its
// prototype unit with.
std::vector<SourceFile> sample_level_files();

}  // namespace datagen
