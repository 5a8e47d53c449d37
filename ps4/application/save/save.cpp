#include "ps4/application/save/save.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron::save {

SaveManager* manager = nullptr;

void setup_save(ThreadManager&, const ResourceManager&)
{
	KV_ASSERT(manager == nullptr, "Save manager set up twice");
	manager = memory_globals::default_allocator().make_new<SaveManager>();
}

void shutdown_save()
{
	memory_globals::default_allocator().make_delete(manager);
	manager = nullptr;
}

}  // namespace kelvaron::save
