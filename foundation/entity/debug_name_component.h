#pragma once
// Short readable names of entities, for tools, logs and scripts. One for the
// whole program; names of dead entities are reclaimed lazily by random probes.

#include "foundation/collection/array.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_map.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class IEntitySpawner;

class DebugNameComponent {
public:
	static constexpr unsigned MAX_LENGTH = 31;
	struct Name {
		char s[MAX_LENGTH + 1];
	};

	DebugNameComponent();

	// Sets or replaces the name; at most MAX_LENGTH characters.
	void set_debug_name(Entity e, const char* s);
	// Valid until the names change; "" for an entity without a name.
	const char* debug_name(Entity e) const;
	void destroy(Entity e);
	// Forgets names of dead entities at random positions, stopping at the first
	// live one.
	void gc();
	void register_spawner(IEntitySpawner& spawner);

	unsigned num_names() const { return _entities.size(); }

	struct Internal {
		static void spawn(void* user, const Entity* entities, unsigned k, const uint32_t* entity_indices,
		                  const void* data);
	};

	DebugNameComponent(const DebugNameComponent&) = delete;
	DebugNameComponent& operator=(const DebugNameComponent&) = delete;

private:
	TraceAllocator _allocator;
	EntityMap _map;
	Array<Entity> _entities;
	Array<Name> _names;
};

}  // namespace kelvaron
