#pragma once
// The slot table every scatter table is made of: an array of entries, each
// live or on a free list, whose index is its id for as long as it lives. The
// most recently freed index is reused first. An id that is out of range or
// not live is refused with a report, so that a stale id can neither touch
// another entry nor link a slot into the free list twice.

#include "foundation/collection/array.h"
#include "foundation/error/error.h"

namespace kelvaron::scatter {

constexpr unsigned NONE = 0xFFFFFFFFu;

template <class T>
class Slots {
public:
	struct Entry {
		T value;
		unsigned next;
		bool live;
	};

	explicit Slots(Allocator& a) : _entries(a), _freelist(NONE) {}

	unsigned allocate()
	{
		if (_freelist == NONE) {
			_entries.push_back(Entry{T(), NONE, true});
			return _entries.size() - 1;
		}
		const unsigned id = _freelist;
		Entry& e = _entries[id];
		_freelist = e.next;
		e.value = T();
		e.next = NONE;
		e.live = true;
		return id;
	}
	// Takes `id` back only when it heads the free list: the id freed last.
	bool add_back(unsigned id)
	{
		KV_ASSERT(id == _freelist && id != NONE, "add_back() used incorrectly");
		if (id != _freelist || id == NONE)
			return false;
		return allocate() == id;
	}
	void remove(unsigned id)
	{
		if (!check(id))
			return;
		Entry& e = _entries[id];
		e.live = false;
		e.next = _freelist;
		_freelist = id;
	}
	void clear()
	{
		_entries.resize(0);
		_freelist = NONE;
	}

	bool live(unsigned id) const { return id < _entries.size() && _entries[id].live; }
	// Reports an id that names no live entry.
	bool check(unsigned id) const
	{
		const bool ok = live(id);
		KV_ASSERT_TEXT(ok, "id < size && live", "Scatter id %u names no live entry of the %u", id, _entries.size());
		return ok;
	}
	T& operator[](unsigned id) { return _entries[id].value; }
	const T& operator[](unsigned id) const { return _entries[id].value; }
	// Entries, live or free: every id is below it.
	unsigned size() const { return _entries.size(); }
	unsigned freelist() const { return _freelist; }

	// The live ids in index order: first(), then next(i), until size().
	unsigned first() const { return next_from(0); }
	unsigned next(unsigned i) const { return next_from(i + 1); }

private:
	unsigned next_from(unsigned i) const
	{
		while (i < _entries.size() && !_entries[i].live)
			++i;
		return i;
	}

	Array<Entry> _entries;
	unsigned _freelist;
};

}  // namespace kelvaron::scatter
