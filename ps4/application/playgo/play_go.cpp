#include "ps4/application/playgo/play_go.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron::play_go {

PlayGoManager* manager = nullptr;

void setup_play_go(bool bundle_mode)
{
	KV_ASSERT(manager == nullptr, "Play-go manager set up twice");
	manager = memory_globals::default_allocator().make_new<PlayGoManager>(bundle_mode);
}

void shutdown_play_go()
{
	memory_globals::default_allocator().make_delete(manager);
	manager = nullptr;
}

}  // namespace kelvaron::play_go
