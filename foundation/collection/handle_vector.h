#pragma once
// Items packed densely in a vector and addressed from outside by small integer
// handles that survive the removal of other items. Handles carry no generation:
// an erased handle's id is handed out again, most recently freed first.

#include "foundation/collection/vector.h"
#include "foundation/error/error.h"

#include <utility>

namespace kelvaron {

struct HandleVectorHandle {
	unsigned id = 0xFFFFFFFFu;

	bool operator==(const HandleVectorHandle& o) const { return id == o.id; }
	bool operator!=(const HandleVectorHandle& o) const { return id != o.id; }
	bool operator<(const HandleVectorHandle& o) const { return id < o.id; }
};

template <class T>
class HandleVector {
public:
	explicit HandleVector(Allocator& a) : _id_to_index(a), _index_to_id(a), _next_free_id(0), _items(a) {}
	~HandleVector() {}

	// A new default item at the end, and its handle.
	HandleVectorHandle new_handle()
	{
		unsigned id = _next_free_id;
		if (id >= _id_to_index.size()) {
			_next_free_id = id + 1;
			_id_to_index.resize(id + 1);
		} else {
			_next_free_id = _id_to_index[id];
		}
		_items.resize(_items.size() + 1);
		_id_to_index[id] = _items.size() - 1;
		_index_to_id.push_back(id);
		return HandleVectorHandle{id};
	}

	// The last item takes h's place; h must be live.
	void erase(HandleVectorHandle h)
	{
		unsigned i = _id_to_index[h.id];
		unsigned last = _items.size() - 1;
		if (i != last) {
			std::swap(_items[i], _items[last]);
			unsigned last_id = _index_to_id[last];
			std::swap(_id_to_index[h.id], _id_to_index[last_id]);
			std::swap(_index_to_id[i], _index_to_id[last]);
		}
		_items.pop_back();
		_index_to_id.pop_back();
		_id_to_index[h.id] = _next_free_id;
		_next_free_id = h.id;
	}

	// By handle (an erased handle is an assertion), or by dense index.
	T& operator[](HandleVectorHandle h) { return _items[checked_index(h)]; }
	const T& operator[](HandleVectorHandle h) const { return _items[checked_index(h)]; }
	T& operator[](unsigned i) { return _items[i]; }
	const T& operator[](unsigned i) const { return _items[i]; }
	unsigned size() const { return _items.size(); }

	// The dense index of a live handle, or of an item of this vector.
	unsigned index_of(HandleVectorHandle h) const { return _id_to_index[h.id]; }
	unsigned index_of(const T& item) const { return static_cast<unsigned>(&item - _items.begin()); }

private:
	unsigned checked_index(HandleVectorHandle h) const
	{
		unsigned index = _id_to_index[h.id];
		KV_ASSERT(index < _items.size(), "");
		return index;
	}

	Vector<unsigned> _id_to_index;
	Vector<unsigned> _index_to_id;
	unsigned _next_free_id;
	Vector<T> _items;
};

}  // namespace kelvaron
