#pragma once
// A world's sound scape: the sound sources levels place, each playing its
// sounds while a listener is near.
//
// No source exists yet: a level's scape section names none.

namespace kelvaron {

// A level's sound scape section, read in place.
struct SoundScapeResource {};

class SoundScape {
public:
	// How many sources the section places.
	static unsigned num_sources(const SoundScapeResource&) { return 0; }
};

}  // namespace kelvaron
