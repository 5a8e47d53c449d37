#pragma once
// Shared set-up of the fuzz targets: the memory system exists, as in the program.

#include "foundation/memory/memory_globals.h"

namespace kelvaron::fuzz {

inline void init_once()
{
	static bool done = false;
	if (!done) {
		memory_globals::init();
		done = true;
	}
}

}  // namespace kelvaron::fuzz
