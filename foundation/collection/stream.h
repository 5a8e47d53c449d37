#pragma once
// Packing plain values into a growable byte array, patching values already
// written (optionally in the other byte order), and reading them back from a
// byte cursor. Values are raw bytes in the machine's order, without padding.

#include "foundation/collection/array.h"

#include <cstring>

namespace kelvaron::stream {

// Through the type's own endian_swap() when it has one.
template <class T>
void reverse_bytes(T& v)
{
	if constexpr (requires { v.endian_swap(); }) {
		v.endian_swap();
	} else {
		unsigned char* p = reinterpret_cast<unsigned char*>(&v);
		for (unsigned i = 0; i < sizeof(T) / 2; ++i) {
			unsigned char t = p[i];
			p[i] = p[sizeof(T) - 1 - i];
			p[sizeof(T) - 1 - i] = t;
		}
	}
}

template <class T>
void pack(Array<char>& s, const T& v)
{
	unsigned at = s.size();
	s.resize(at + sizeof(T));
	memcpy(s.begin() + at, &v, sizeof(T));
}

inline void pack_bytes(Array<char>& s, const void* p, unsigned n)
{
	unsigned at = s.size();
	s.resize(at + n);
	if (n)
		memcpy(s.begin() + at, p, n);
}

// Zero bytes up to a multiple of align.
inline void pack_align(Array<char>& s, unsigned align)
{
	while (s.size() % align)
		s.push_back(0);
}

// Returns the offset the value was written at.
template <class T>
unsigned pack_endian(Array<char>& s, const T& v, bool swap)
{
	unsigned at = s.size();
	T value = v;
	if (swap)
		reverse_bytes(value);
	pack(s, value);
	return at;
}

// Overwrites the bytes at offset, which lie inside s, and moves offset past them.
template <class T>
void patch(Array<char>& s, unsigned& offset, const T& v)
{
	memcpy(s.begin() + offset, &v, sizeof(T));
	offset += sizeof(T);
}

template <class T>
void patch_endian(Array<char>& s, unsigned& offset, const T& v, bool swap)
{
	T value = v;
	if (swap)
		reverse_bytes(value);
	patch(s, offset, value);
}

// The value at p, which moves past it. The reference forms need p aligned for T;
// the copying forms do not.
template <class T>
const T& unpack(const char*& p)
{
	const T& v = *reinterpret_cast<const T*>(p);
	p += sizeof(T);
	return v;
}

template <class T>
T& unpack(char*& p)
{
	T& v = *reinterpret_cast<T*>(p);
	p += sizeof(T);
	return v;
}

template <class T>
void unpack(const char*& p, T& v)
{
	memcpy(static_cast<void*>(&v), p, sizeof(T));
	p += sizeof(T);
}

template <class T>
void unpack(char*& p, T& v)
{
	memcpy(static_cast<void*>(&v), p, sizeof(T));
	p += sizeof(T);
}

}  // namespace kelvaron::stream
