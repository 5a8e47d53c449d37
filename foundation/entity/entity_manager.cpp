/*
 * Issues entity handles from per-index generations and runs destruction callbacks. Destroying
 * bumps the generation, which makes old handles stale, queues the index for reuse and then walks
 * the entity's callback chain. The chains are linked lists threaded through one growing pool, with
 * the newest slot of each entity held in a map and freed slots linked into a list of their own.
 * The free functions at the end hold one shared instance, which must be initialised before it is
 * fetched.
 */
#include "foundation/entity/entity_manager.h"

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace entity_manager_internal {

EntityManager* instance = nullptr;

constexpr unsigned INITIAL_INDICES = 2048;
constexpr unsigned INITIAL_CALLBACK_SLOTS = 256;
// Index 0 is never handed out: this generation keeps the nil entity dead.
constexpr uint8_t RESERVED_GENERATION = 255;

}  // namespace entity_manager_internal

using namespace entity_manager_internal;

EntityManager::EntityManager()
    : _allocator("entity_manager", memory_globals::default_allocator(), true), _generation(_allocator),
      _free_indices(_allocator), _owner(_allocator), _next_callback_handler_id(1), _callback_handlers(_allocator),
      _destruction_callback_map(_allocator), _callbacks{0, 0, 0, nullptr, nullptr, nullptr, nullptr}
{
	_generation.reserve(INITIAL_INDICES);
	_free_indices.reserve(INITIAL_INDICES);
	// Generations and owners are indexed alike and must grow together; index 0 takes the first
	// place in both.
	_generation.push_back(RESERVED_GENERATION);
	_owner.push_back(nullptr);
	allocate_destruction_callbacks(INITIAL_CALLBACK_SLOTS);
	// Slot 0 is given away here so that 0 can mean "none" in the map, in the next links and in
	// first_free.
	_callbacks.n = 1;
}

EntityManager::~EntityManager()
{
	_allocator.deallocate(_callbacks.buffer);
}

Entity EntityManager::create(const void* owner)
{
	unsigned idx;
	// With 1024 indices queued a fresh one is made; with 1025 the one that has waited longest is
	// reused, under the generation destroy left it.
	if (_free_indices.size() > MINIMUM_FREE_INDICES) {
		idx = _free_indices.front();
		_free_indices.pop_front();
	} else {
		_generation.push_back(0);
		_owner.push_back(nullptr);
		idx = _generation.size() - 1;
		KV_ASSERT_TEXT(idx < (1u << ENTITY_INDEX_BITS), "idx < (1 << ENTITY_INDEX_BITS)", "");
	}
	_owner[idx] = owner;
	return make_entity(idx, _generation[idx]);
}

void EntityManager::destroy(Entity e)
{
	if (!alive(e))
		return;
	unsigned idx = e.index();
	// The 8-bit counter wraps from 255 to 0, so a handle's generation comes round again after its
	// index has been destroyed 256 times.
	++_generation[idx];
	_owner[idx] = nullptr;
	_free_indices.push_back(idx);
	// Callbacks run last, when the books are already consistent: they see the entity as dead and
	// may create or destroy others.
	call_destruction_callbacks(e);
}

void EntityManager::destroy_owned(const void* owner)
{
	KV_ASSERT(owner != nullptr, "A null owner also marks free indices");
	// Size and owner are read afresh each round because callbacks may add entities or destroy some
	// still ahead; those have a null owner by then and are skipped.
	for (unsigned i = 0; i < _owner.size(); ++i)
		if (_owner[i] == owner)
			destroy(make_entity(i, _generation[i]));
}

void EntityManager::get_owned(const void* owner, Array<Entity>& out) const
{
	KV_ASSERT(owner != nullptr, "A null owner also marks free indices");
	for (unsigned i = 0; i < _owner.size(); ++i)
		if (_owner[i] == owner)
			out.push_back(make_entity(i, _generation[i]));
}

EntityManager::CallbackHandler EntityManager::register_callback_handler(void* user)
{
	CallbackHandler h{_next_callback_handler_id++};
	_callback_handlers[h.id] = user;
	return h;
}

void EntityManager::unregister_callback_handler(CallbackHandler handler)
{
	// Slots that name this handler stay in their chains. When their entity dies the look-up gives
	// null, the call is skipped and the slot is still recycled.
	_callback_handlers.erase(handler.id);
}

void EntityManager::add_destruction_callback(Entity e, CallbackHandler handler, DestructionCallback f)
{
	DestructionCallbackData& d = _callbacks;
	unsigned slot;
	if (d.first_free != 0) {
		slot = d.first_free;
		d.first_free = d.next[slot];
	} else {
		// Growth doubles the pool, 256 to 512 at first. Slots keep their numbers, so the map and
		// the links stay valid.
		if (d.n == d.allocated)
			allocate_destruction_callbacks(d.allocated * 2);
		slot = d.n++;
	}
	d.handler[slot] = handler.id;
	d.callback[slot] = f;
	// The new slot goes in front of the old head, or ends the chain with 0 if the entity had none.
	d.next[slot] = _destruction_callback_map.get(e, 0u);
	_destruction_callback_map[e] = slot;
}

void EntityManager::allocate_destruction_callbacks(unsigned size)
{
	DestructionCallbackData& d = _callbacks;
	KV_ASSERT_TEXT(size >= d.n, "sz >= data.n", "");
	// Function pointers first: the block's alignment then holds for all three arrays.
	size_t bytes = size_t(size) * (sizeof(DestructionCallback) + 2 * sizeof(unsigned));
	// One block holds all three arrays. For 256 slots with 8-byte pointers and 4-byte unsigned it
	// is 4096 bytes: callbacks at 0, handlers at 2048, links at 3072.
	char* p = static_cast<char*>(_allocator.allocate(bytes, alignof(DestructionCallback)));
	DestructionCallback* callback = reinterpret_cast<DestructionCallback*>(p);
	unsigned* handler = reinterpret_cast<unsigned*>(p + size_t(size) * sizeof(DestructionCallback));
	unsigned* next = handler + size;
	if (d.n) {
		memcpy(callback, d.callback, d.n * sizeof(DestructionCallback));
		memcpy(handler, d.handler, d.n * sizeof(unsigned));
		memcpy(next, d.next, d.n * sizeof(unsigned));
	}
	_allocator.deallocate(d.buffer);
	d.buffer = p;
	d.callback = callback;
	d.handler = handler;
	d.next = next;
	d.allocated = size;
}

void EntityManager::call_destruction_callbacks(Entity e)
{
	unsigned slot = _destruction_callback_map.get(e, 0u);
	if (slot == 0)
		return;
	_destruction_callback_map.erase(e);
	DestructionCallbackData& d = _callbacks;
	while (slot != 0) {
		void* user = _callback_handlers.get(d.handler[slot], static_cast<void*>(nullptr));
		DestructionCallback f = d.callback[slot];
		// Read before the slot joins the free list, which overwrites its link.
		unsigned next = d.next[slot];
		// The slot is released before the call: a callback may add callbacks
		// (which may grow and move the pool) for other entities.
		d.handler[slot] = 0;
		d.callback[slot] = nullptr;
		d.next[slot] = d.first_free;
		d.first_free = slot;
		if (user && f)
			f(user, e);
		slot = next;
	}
}

namespace entity_manager {

void init()
{
	KV_ASSERT_TEXT(instance == nullptr, "_default == nullptr", "");
	instance = memory_globals::default_allocator().make_new<EntityManager>();
}

void shutdown()
{
	KV_ASSERT_TEXT(instance != nullptr, "_default != nullptr", "");
	memory_globals::default_allocator().make_delete(instance);
	instance = nullptr;
}

EntityManager& get()
{
	return *instance;
}

bool is_inited()
{
	return instance != nullptr;
}

}  // namespace entity_manager

}  // namespace kelvaron
