#pragma once
// Storage of the connectors a physics world hands out (actors, movers): slots
// in buckets that never move, so a reference {pointer, id} can be checked
// against its slot after the connector was released. Ids are handed out on the
// first reference and never reused, so an old reference never matches a new
// connector in the same slot. The id and the slot's use are kept beside the
// connector, not in it: they stay readable when no connector lives there.
//
// REFERENCE is {T* pointer; u32 id}, built as REFERENCE{pointer, id}.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

#include <new>
#include <utility>

namespace kelvaron {

template <class T, class REFERENCE>
class ConnectorCollection {
public:
	static constexpr unsigned BUCKET_SIZE = 1024;
	static constexpr unsigned NO_ID = 0xFFFFFFFFu;

	explicit ConnectorCollection(Allocator& a)
	    : _allocator(a), _buckets(a), _free(nullptr), _last_bucket_count(BUCKET_SIZE), _next_id(0), _size(0)
	{
	}

	~ConnectorCollection()
	{
		for (unsigned b = 0; b < _buckets.size(); ++b) {
			unsigned n = b + 1 == _buckets.size() ? _last_bucket_count : BUCKET_SIZE;
			for (unsigned i = 0; i < n; ++i)
				if (_buckets[b][i].live)
					make_delete(_buckets[b][i].connector());
			_allocator.deallocate(_buckets[b]);
		}
	}

	template <class... Args>
	T* make_new(Args&&... args)
	{
		Slot* s;
		if (_free) {
			s = _free;
			_free = s->next_free;
		} else {
			if (_last_bucket_count == BUCKET_SIZE) {
				_buckets.push_back(static_cast<Slot*>(_allocator.allocate(sizeof(Slot) * BUCKET_SIZE, alignof(Slot))));
				_last_bucket_count = 0;
			}
			s = &_buckets.back()[_last_bucket_count++];
		}
		++_size;
		T* t = new (s->storage) T(std::forward<Args>(args)...);
		s->id = NO_ID;
		s->live = true;
		return t;
	}

	void make_delete(T* t)
	{
		if (!t)
			return;
		Slot* s = slot_of(t);
		s->id = NO_ID;
		s->live = false;
		t->~T();
		s->next_free = _free;
		_free = s;
		--_size;
	}

	REFERENCE reference(T* t)
	{
		if (!t)
			return REFERENCE{nullptr, NO_ID};
		Slot* s = slot_of(t);
		if (s->id == NO_ID)
			s->id = _next_id++;
		return REFERENCE{t, s->id};
	}

	// Null for an empty reference and for one whose connector was released.
	T* dereference(const REFERENCE& r) const
	{
		auto [t, id] = r;
		if (!t)
			return nullptr;
		const Slot* s = slot_of(t);
		return s->live && s->id == id ? t : nullptr;
	}

	// Whether a connector lives at the address: a released one's slot stays
	// readable, so a pointer kept past its release answers false.
	bool is_live(const T* t) const { return t && slot_of(t)->live; }

	// Whether the address is the start of one of the collection's slots, live
	// or not: what a pointer from outside (a script's value) must pass before
	// anything reads it.
	bool holds(const void* p) const
	{
		const unsigned char* c = static_cast<const unsigned char*>(p);
		for (unsigned b = 0; b < _buckets.size(); ++b) {
			const unsigned n = b + 1 == _buckets.size() ? _last_bucket_count : BUCKET_SIZE;
			const unsigned char* first = reinterpret_cast<const unsigned char*>(_buckets[b]);
			if (c >= first && c < first + n * sizeof(Slot))
				return (c - first) % sizeof(Slot) == 0;
		}
		return false;
	}

	unsigned size() const { return _size; }

	// Calls f with every live connector, in storage order.
	template <class F>
	void for_each(F&& f)
	{
		for (unsigned b = 0; b < _buckets.size(); ++b) {
			const unsigned n = b + 1 == _buckets.size() ? _last_bucket_count : BUCKET_SIZE;
			for (unsigned i = 0; i < n; ++i)
				if (_buckets[b][i].live)
					f(_buckets[b][i].connector());
		}
	}

	ConnectorCollection(const ConnectorCollection&) = delete;
	ConnectorCollection& operator=(const ConnectorCollection&) = delete;

private:
	// The connector sits at the start of its slot. A freed slot links to the
	// one freed before it, beside the connector's bytes: releasing needs no
	// memory, and what a stale pointer reads of a released connector (its
	// cleared marker) stays as the connector left it.
	struct Slot {
		alignas(T) unsigned char storage[sizeof(T)];
		unsigned id;
		bool live;
		Slot* next_free;
		T* connector() { return std::launder(reinterpret_cast<T*>(storage)); }
	};

	static Slot* slot_of(T* t) { return reinterpret_cast<Slot*>(t); }
	static const Slot* slot_of(const T* t) { return reinterpret_cast<const Slot*>(t); }

	Allocator& _allocator;
	Vector<Slot*> _buckets;
	// The slot freed last, reused first.
	Slot* _free;
	unsigned _last_bucket_count;
	unsigned _next_id;
	unsigned _size;
};

}  // namespace kelvaron
