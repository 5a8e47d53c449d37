/*
 * Names live in two parallel arrays, one of entities and one of text, and a map gives each
 * entity's position in both. Spawning funnels into set_debug_name, and gc removes through destroy,
 * so those two methods alone keep the arrays dense and in step with the map.
 */
#include "foundation/entity/debug_name_component.h"

#include "foundation/collection/string_functions.h"
#include "foundation/entity/entity_manager.h"
#include "foundation/entity/entity_spawner.h"
#include "foundation/error/error.h"
#include "foundation/math/random.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

DebugNameComponent::DebugNameComponent()
    : _allocator("DebugNameComponent", memory_globals::default_allocator(), true), _map(_allocator),
      _entities(_allocator), _names(_allocator)
{
}

void DebugNameComponent::set_debug_name(Entity e, const char* s)
{
	size_t length = strlen(s);
	KV_ASSERT_TEXT(length <= MAX_LENGTH, "strlen32(s) <= MAX_LENGTH", "");
	if (length > MAX_LENGTH)
		return;
	// Copying length + 1 bytes takes the terminator along, so 31 characters fill the 32 bytes
	// exactly; after a shorter name the rest stays zero.
	Name name;
	memset(name.s, 0, sizeof(name.s));
	memcpy(name.s, s, length + 1);
	const unsigned none = ~0u;
	unsigned i = _map.get(e, none);
	if (i != none) {
		_names[i] = name;
		return;
	}
	_map[e] = _entities.size();
	_entities.push_back(e);
	_names.push_back(name);
}

const char* DebugNameComponent::debug_name(Entity e) const
{
	const unsigned none = ~0u;
	unsigned i = _map.get(e, none);
	return i == none ? "" : _names[i].s;
}

void DebugNameComponent::destroy(Entity e)
{
	const unsigned none = ~0u;
	unsigned i = _map.get(e, none);
	if (i == none)
		return;
	unsigned last = _entities.size() - 1;
	// The last entry fills the hole. With A, B, C at 0, 1, 2, destroying A moves C to 0 and
	// repoints its map entry; destroying C moves nothing.
	if (i != last) {
		_entities[i] = _entities[last];
		_names[i] = _names[last];
		_map[_entities[i]] = i;
	}
	_map.erase(e);
	_entities.pop_back();
	_names.pop_back();
}

void DebugNameComponent::gc()
{
	EntityManager& em = entity_manager::get();
	// With three quarters of a large table dead, a call drops about three names on average; a
	// mostly live table costs about one probe.
	while (!_entities.empty()) {
		unsigned i = global_random()(_entities.size());
		if (em.alive(_entities[i]))
			return;
		destroy(_entities[i]);
	}
}

void DebugNameComponent::register_spawner(IEntitySpawner& spawner)
{
	spawner.register_component_spawner("debug_name", &Internal::spawn, nullptr, this);
}

// Instance i names entities[entity_indices[i]]: with indices {2, 0} the first name goes to
// entities[2]. A repeated entity keeps the last name.
void DebugNameComponent::Internal::spawn(void* user, const Entity* entities, unsigned k,
                                         const uint32_t* entity_indices, const void* data)
{
	DebugNameComponent& c = *static_cast<DebugNameComponent*>(user);
	const Name* names = static_cast<const Name*>(data);
	for (unsigned i = 0; i < k; ++i)
		c.set_debug_name(entities[entity_indices[i]], names[i].s);
}

}  // namespace kelvaron
