#pragma once
// Error<T>: the result of an operation that yields a value or fails with a message.
// The message is not owned: a text constant or a text from eprintf().

#include "foundation/error/error.h"

namespace kelvaron {

template <class T>
class Error {
public:
	// A default value.
	Error() : _value(), _error(nullptr) {}
	Error(const T& value) : _value(value), _error(nullptr) {}
	// A failure; message must not be null.
	Error(const char* message) : _value(), _error(message) {}

	bool is_error() const { return _error != nullptr; }
	bool is_some() const { return _error == nullptr; }

	// value() asserts is_some(), error() asserts is_error().
	const T& value() const
	{
		KV_ASSERT(is_some(), "Cannot obtain value from Error<T> with error state: '%s'", _error);
		return _value;
	}
	T& value()
	{
		KV_ASSERT(is_some(), "Cannot obtain value from Error<T> with error state: '%s'", _error);
		return _value;
	}
	const char* error() const
	{
		KV_ASSERT(is_error(), "Cannot obtain eror message from Error<T> not in error state.");
		return _error;
	}

private:
	T _value;
	const char* _error;
};

}  // namespace kelvaron
