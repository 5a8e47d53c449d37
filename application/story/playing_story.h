#pragma once
// One story as the player plays it, and the write-out of its evaluated curves
// to the units' nodes and properties.

#include "application/story/story_curves.h"
#include "application/story/story_player.h"
#include "application/world/unit_reference.h"

namespace kelvaron {

namespace player_internal {

struct PlayingStory {
	PlayingStoryId id;
	const Level* level;
	const story::StoryBlob* resource;
	float time;  // 0 at play, whatever the blob's start
	float speed;
	story::LoopMode::Enum loop_mode;
	float loop_start, loop_end;
	Matrix4x4 pose;  // the frame node channels are authored in
	unsigned num_units;
	unsigned num_events;
	UnitReference* unit_refs;
	story::Evaluator* evaluators;  // one per curve of the blob
	char* events;                  // a copy of the blob's event area
	Callback64* event_callbacks;   // one per event, by position
};

}  // namespace player_internal

namespace story {

// Applies every evaluated curve of the story to its units.
void write_out(player_internal::PlayingStory& s);
// The run of curves of one unit index from curve i; the index after the run.
unsigned write_out_unit(player_internal::PlayingStory& s, const StoryBlob& r, unsigned num_curves, unsigned i);
unsigned write_out_node(player_internal::PlayingStory& s, const StoryBlob& r, unsigned unit_index, Unit* unit,
                        unsigned num_curves, unsigned i);
unsigned write_out_property(player_internal::PlayingStory& s, const StoryBlob& r, unsigned unit_index, Unit* unit,
                            unsigned num_curves, unsigned i);

}  // namespace story

}  // namespace kelvaron
