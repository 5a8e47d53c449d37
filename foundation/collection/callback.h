#pragma once
// A callback that carries its context by value: a function pointer plus SIZE
// bytes of inline data handed back to the function when it is called.

#include <cstring>
#include <type_traits>

namespace kelvaron {

template <unsigned SIZE>
class SizedCallback {
public:
	using FunctionPointer = void (*)(void*);

	SizedCallback() : _f(nullptr) {}

	// f takes a pointer to a T: the inline copy of data.
	// f may take more arguments after the data; the caller calls it through
	// function<F>() with the same signature.
	template <class F, class T>
	SizedCallback(F f, T data) : _f(reinterpret_cast<FunctionPointer>(reinterpret_cast<void (*)()>(+f)))
	{
		static_assert(sizeof(T) <= SIZE, "callback data does not fit");
		static_assert(std::is_trivially_copyable_v<T>, "callback data must be copyable bitwise");
		memcpy(_data, &data, sizeof(T));
	}

	SizedCallback(const SizedCallback& o) : _f(o._f) { memcpy(_data, o._data, SIZE); }
	SizedCallback& operator=(const SizedCallback& o)
	{
		_f = o._f;
		memcpy(_data, o._data, SIZE);
		return *this;
	}

	// Only when exists().
	void operator()() { _f(_data); }
	bool exists() const { return _f != nullptr; }
	FunctionPointer f() const { return _f; }
	// The function as the signature it was made with.
	template <class F>
	F function() const
	{
		return reinterpret_cast<F>(reinterpret_cast<void (*)()>(_f));
	}
	void* data() { return _data; }
	const void* data() const { return _data; }

private:
	FunctionPointer _f;
	alignas(8) char _data[SIZE];
};

}  // namespace kelvaron
