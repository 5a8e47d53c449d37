#pragma once
// The process-wide registry of entities: it issues generational handles, tells
// live handles from stale ones, remembers each entity's owner so that a world
// or level can destroy all of its entities at once, and tells components when
// an entity dies. Main thread only.

#include "foundation/collection/array.h"
#include "foundation/collection/deque.h"
#include "foundation/collection/hash_map.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_map.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace kelvaron {

class EntityManager {
public:
	struct CallbackHandler {
		unsigned id;
	};
	using DestructionCallback = void (*)(void* user, Entity e);

	// Destroyed indices wait in the queue until more than this many are queued,
	// so that a stale handle needs many destructions before it can alias.
	static constexpr unsigned MINIMUM_FREE_INDICES = 1024;

	EntityManager();
	~EntityManager();

	Entity create(const void* owner);
	// A handle that is not alive (nil, stale, already destroyed or never issued)
	// changes nothing: bumping its index again would hand one index to two
	// live entities.
	void destroy(Entity e);
	// False for handles whose index this manager never issued.
	bool alive(Entity e) const
	{
		unsigned i = e.index();
		return i < _generation.size() && _generation[i] == e.generation();
	}
	// `owner` must not be null: free indices carry a null owner too.
	void destroy_owned(const void* owner);
	// Appends in index order.
	void get_owned(const void* owner, Array<Entity>& out) const;
	// The owner given at creation; null for a handle that is not alive.
	const void* owner(Entity e) const { return alive(e) ? _owner[e.index()] : nullptr; }

	CallbackHandler register_callback_handler(void* user);
	void unregister_callback_handler(CallbackHandler handler);
	// Callbacks of one entity run newest first, after the entity stopped being alive.
	void add_destruction_callback(Entity e, CallbackHandler handler, DestructionCallback f);

	// How many more entities create can issue before it runs out of indices:
	// callers that take them on request check it first.
	unsigned num_creatable() const
	{
		const unsigned fresh = (1u << ENTITY_INDEX_BITS) - _generation.size();
		const unsigned free = _free_indices.size();
		return fresh + (free > MINIMUM_FREE_INDICES ? free - MINIMUM_FREE_INDICES : 0u);
	}

	// Bookkeeping the tests and tools read.
	unsigned num_indices() const { return _generation.size(); }
	unsigned num_free_indices() const { return _free_indices.size(); }
	unsigned num_callback_slots() const { return _callbacks.n; }
	unsigned callback_capacity() const { return _callbacks.allocated; }

	EntityManager(const EntityManager&) = delete;
	EntityManager& operator=(const EntityManager&) = delete;

private:
	struct DestructionCallbackData {
		unsigned n;
		unsigned allocated;
		unsigned first_free;
		void* buffer;
		unsigned* handler;
		DestructionCallback* callback;
		unsigned* next;
	};

	void allocate_destruction_callbacks(unsigned size);
	void call_destruction_callbacks(Entity e);

	TraceAllocator _allocator;
	Array<uint8_t> _generation;
	Deque<unsigned> _free_indices;
	Array<const void*> _owner;
	unsigned _next_callback_handler_id;
	HashMap<unsigned, void*> _callback_handlers;
	EntityMap _destruction_callback_map;
	DestructionCallbackData _callbacks;
};

namespace entity_manager {
// The process-wide instance, made on the default allocator.
void init();
void shutdown();
EntityManager& get();
bool is_inited();
}  // namespace entity_manager

}  // namespace kelvaron
