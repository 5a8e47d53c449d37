#pragma once
// Serializers for pointers between objects of one archive: owning pointers
// (the object follows in place), vectors of them, and weak references by index.

#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

template <class T>
struct StrongPointerSerializer {
	StrongPointerSerializer(T*& p, Allocator& a) : _p(p), _allocator(a) {}

	template <class Archive>
	void serialize(Archive& ar)
	{
		if (!ar.is_output())
			_p = _allocator.make_new<T>(_allocator);
		ar.remember(_p);
		ar & *_p;
	}

	T*& _p;
	Allocator& _allocator;
};

template <class T>
struct StrongPointerVectorSerializer {
	explicit StrongPointerVectorSerializer(Vector<T*>& v) : _v(v), _allocator(v.allocator()) {}

	template <class Archive>
	void serialize(Archive& ar)
	{
		unsigned count = _v.size();
		ar & count;
		// Every object takes at least one byte, so a count from the data that
		// exceeds the bytes left is broken and allocates nothing.
		if (!ar.is_output() && !ar.check_count(count, 1))
			return;
		_v.resize(count);
		for (unsigned i = 0; i < count; ++i) {
			StrongPointerSerializer<T> s(_v[i], _allocator);
			ar & s;
		}
	}

	Vector<T*>& _v;
	Allocator& _allocator;
};

template <class T>
struct WeakPointerSerializer {
	explicit WeakPointerSerializer(T*& p) : _p(p) {}

	template <class Archive>
	void serialize(Archive& ar)
	{
		unsigned index = 0;
		void* p = const_cast<void*>(static_cast<const void*>(_p));
		ar.refer(p, index);
		ar & index;
		ar.recall(p, index);
		if (!ar.is_output())
			_p = static_cast<T*>(p);
	}

	T*& _p;
};

}  // namespace kelvaron
