#pragma once
// Hash functors of the hashed containers; each returns a 32-bit hash.

#include "foundation/collection/id_string.h"
#include "foundation/collection/murmur_hash.h"

#include <cstdint>

namespace kelvaron {

struct default_hash {
	unsigned operator()(unsigned int v) const { return four_byte_hash(&v); }
	unsigned operator()(int v) const { return four_byte_hash(&v); }
	unsigned operator()(unsigned long long v) const { return murmur_hash(&v, 8, 0); }
	// uint64_t is unsigned long here; it hashes as the 8-byte integer it is.
	unsigned operator()(unsigned long v) const { return murmur_hash(&v, 8, 0); }
	// Pointers hash by address (their low 32 bits); pointed-to text is never read.
	unsigned operator()(const void* p) const
	{
		uintptr_t v = reinterpret_cast<uintptr_t>(p);
		return four_byte_hash(&v);
	}
};

struct pointer_hash {
	template <class T>
	unsigned operator()(const T* p) const
	{
		return static_cast<unsigned>(eight_byte_hash_64(&p));
	}
};

// The key's raw bytes, gaps included: only for keys without padding or with
// padding that is always zeroed.
struct bitwise_hash {
	template <class T>
	unsigned operator()(const T& v) const
	{
		return murmur_hash(&v, sizeof(T), 0);
	}
};

// For keys that are already hashes.
struct raw_hash {
	unsigned operator()(unsigned long long v) const { return static_cast<unsigned>(v); }
};

struct idstring_hash {
	unsigned operator()(IdString64 id) const { return static_cast<unsigned>(id.id() >> 32); }
	unsigned operator()(IdString32 id) const { return id.id(); }
};

struct string_hash64 {
	unsigned long long operator()(const char* s) const { return murmur_hash_64(s, static_cast<int>(strlen32(s)), 0); }
};

}  // namespace kelvaron
