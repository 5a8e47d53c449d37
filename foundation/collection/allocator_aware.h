#pragma once
// How containers tell allocator-aware element types (constructed from an
// Allocator&) from plain ones.

#include <type_traits>

namespace kelvaron {

class Allocator;

template <int N>
struct Int2Type {
	enum { value = N };
};

// Empty tag: a Vector built with it has no allocator until set_allocator().
struct NoAllocator {};

// Constructible from an Allocator& (pointers never count). A type that takes an
// allocator only to ignore it specialises this as false, so that containers
// zero-fill it instead.
template <class T>
struct allocator_aware : std::bool_constant<std::is_constructible_v<T, Allocator&> && !std::is_pointer_v<T>> {};

template <class T>
constexpr bool is_allocator_aware_v = allocator_aware<T>::value;

template <class T>
using AllocatorAwareTag = Int2Type<is_allocator_aware_v<T> ? 1 : 0>;

// The alignment containers ask for their buffers: T's, and at least 4.
template <class T>
constexpr unsigned container_alignment()
{
	return alignof(T) < 4 ? 4u : static_cast<unsigned>(alignof(T));
}

}  // namespace kelvaron
