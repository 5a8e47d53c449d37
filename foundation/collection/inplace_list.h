#pragma once
// Intrusive lists whose links live inside the listed objects, at places a
// policy type names; they allocate nothing.

namespace kelvaron {

template <class T, unsigned OFFSET>
struct NextAtOffset {
	static T*& next(T* p) { return *reinterpret_cast<T**>(reinterpret_cast<char*>(p) + OFFSET); }
};

template <class T, unsigned OFFSET>
struct PrevNextAtOffset {
	static T*& prev(T* p) { return *reinterpret_cast<T**>(reinterpret_cast<char*>(p) + OFFSET); }
	static T*& next(T* p) { return *reinterpret_cast<T**>(reinterpret_cast<char*>(p) + OFFSET + sizeof(T*)); }
};

template <class T, class NEXT>
class InplaceSingleList {
public:
	InplaceSingleList() : _first(nullptr) {}

	bool empty() const { return _first == nullptr; }
	T* first() const { return _first; }
	void push_front(T* x)
	{
		next(x) = _first;
		_first = x;
	}
	// The popped object's link is left as it was.
	T* pop_front()
	{
		T* x = _first;
		_first = next(x);
		return x;
	}
	static T*& next(T* x) { return NEXT::next(x); }

private:
	T* _first;
};

// pop_front needs a non-empty list; removed objects leave with null links.
template <class T, class PREVNEXT>
class InplaceDoubleList {
public:
	InplaceDoubleList() : _first(nullptr), _last(nullptr) {}

	bool empty() const { return _first == nullptr; }
	T* first() const { return _first; }
	T* last() const { return _last; }

	void push_front(T* x)
	{
		next(x) = _first;
		prev(x) = nullptr;
		if (_first)
			prev(_first) = x;
		_first = x;
		if (!_last)
			_last = x;
	}
	T* pop_front()
	{
		T* x = _first;
		if (next(x))
			prev(next(x)) = nullptr;
		_first = next(x);
		if (x == _last)
			_last = nullptr;
		next(x) = nullptr;
		return x;
	}
	// x must be in this list.
	void remove(T* x)
	{
		if (prev(x))
			next(prev(x)) = next(x);
		if (next(x))
			prev(next(x)) = prev(x);
		if (x == _first)
			_first = next(x);
		if (x == _last)
			_last = prev(x);
		next(x) = nullptr;
		prev(x) = nullptr;
	}
	static T*& prev(T* x) { return PREVNEXT::prev(x); }
	static T*& next(T* x) { return PREVNEXT::next(x); }

private:
	T* _first;
	T* _last;
};

}  // namespace kelvaron
