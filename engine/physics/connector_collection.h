#pragma once
// Storage of the connectors a physics world hands out (actors, movers): slots
// in buckets that never move, so a reference {pointer, id} can be checked
// against the slot after the connector was released. Ids are handed out on the
// first reference and never reused, so an old reference never matches a new
// connector in the same slot.
//
// T has a constructor from the arguments of make_new, a `marker()` that equals
// T::MARKER while it lives and 0 after its destructor ran, and a
// `reference_id()` that answers a reference to its u32 id (0xFFFFFFFF: none).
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
	    : _allocator(a), _buckets(a), _free(a), _last_bucket_count(BUCKET_SIZE), _next_id(0), _size(0)
	{
	}

	~ConnectorCollection()
	{
		for (unsigned b = 0; b < _buckets.size(); ++b) {
			unsigned n = b + 1 == _buckets.size() ? _last_bucket_count : BUCKET_SIZE;
			for (unsigned i = 0; i < n; ++i) {
				T* t = slot(b, i);
				if (t->marker() == T::MARKER)
					make_delete(t);
			}
			_allocator.deallocate(_buckets[b]);
		}
	}

	template <class... Args>
	T* make_new(Args&&... args)
	{
		void* p;
		if (!_free.empty()) {
			p = _free.back();
			_free.pop_back();
		} else {
			if (_last_bucket_count == BUCKET_SIZE) {
				_buckets.push_back(static_cast<char*>(_allocator.allocate(sizeof(T) * BUCKET_SIZE, alignof(T))));
				_last_bucket_count = 0;
			}
			p = slot(_buckets.size() - 1, _last_bucket_count++);
		}
		++_size;
		T* t = new (p) T(std::forward<Args>(args)...);
		t->reference_id() = NO_ID;
		return t;
	}

	void make_delete(T* t)
	{
		if (!t)
			return;
		t->reference_id() = NO_ID;
		t->~T();
		_free.push_back(t);
		--_size;
	}

	REFERENCE reference(T* t)
	{
		if (!t)
			return REFERENCE{nullptr, NO_ID};
		if (t->reference_id() == NO_ID)
			t->reference_id() = _next_id++;
		return REFERENCE{t, t->reference_id()};
	}

	// Null for an empty reference and for one whose connector was released; the
	// slot stays readable until the collection goes.
	T* dereference(const REFERENCE& r) const
	{
		T* t = pointer(r);
		return t && t->reference_id() == id(r) && t->marker() == T::MARKER ? t : nullptr;
	}

	unsigned size() const { return _size; }

	ConnectorCollection(const ConnectorCollection&) = delete;
	ConnectorCollection& operator=(const ConnectorCollection&) = delete;

private:
	T* slot(unsigned bucket, unsigned i) { return reinterpret_cast<T*>(_buckets[bucket] + sizeof(T) * i); }
	static T* pointer(const REFERENCE& r)
	{
		T* t;
		unsigned i;
		split(r, t, i);
		return t;
	}
	static unsigned id(const REFERENCE& r)
	{
		T* t;
		unsigned i;
		split(r, t, i);
		return i;
	}
	static void split(const REFERENCE& r, T*& t, unsigned& i)
	{
		auto [p, n] = r;
		t = p;
		i = n;
	}

	Allocator& _allocator;
	Vector<char*> _buckets;
	Vector<void*> _free;
	unsigned _last_bucket_count;
	unsigned _next_id;
	unsigned _size;
};

}  // namespace kelvaron
