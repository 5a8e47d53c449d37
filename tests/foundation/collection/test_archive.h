/*
 * Writes arithmetic values as raw bytes at the end of a vector and reads them back in the same
 * order. Other types go through their own serialize member, which can call operator& again for its
 * fields. No type or length is stored, so both sides must visit the same types in the same order.
 */
#pragma once
// Minimal archives over a byte vector, with the interface the engine's input
// and output archives offer to serialize templates.

#include <cstring>
#include <type_traits>
#include <vector>

namespace kelvaron::test {

class TestOutputArchive {
public:
	bool is_output() const { return true; }
	template <class T>
	    requires std::is_arithmetic_v<T>
	TestOutputArchive& operator&(T& v)
	{
		const char* p = reinterpret_cast<const char*>(&v);
		bytes.insert(bytes.end(), p, p + sizeof(T));
		return *this;
	}
	template <class T>
	    requires(!std::is_arithmetic_v<T>)
	TestOutputArchive& operator&(T& v)
	{
		v.serialize(*this);
		return *this;
	}
	std::vector<char> bytes;
};

class TestInputArchive {
public:
	explicit TestInputArchive(std::vector<char> b) : bytes(std::move(b)) {}
	bool is_output() const { return false; }
	long long size() const { return static_cast<long long>(bytes.size()); }
	long long position() const { return pos; }
	template <class T>
	    requires std::is_arithmetic_v<T>
	TestInputArchive& operator&(T& v)
	{
		// A value that doesn't fit is left unchanged, but the position still moves on. With 6
		// bytes, a second 4-byte read sets overrun and leaves the position at 8, so later reads
		// fail too.
		if (pos + sizeof(T) <= bytes.size())
			memcpy(&v, bytes.data() + pos, sizeof(T));
		else
			overrun = true;
		pos += sizeof(T);
		return *this;
	}
	template <class T>
	    requires(!std::is_arithmetic_v<T>)
	TestInputArchive& operator&(T& v)
	{
		v.serialize(*this);
		return *this;
	}
	std::vector<char> bytes;
	size_t pos = 0;
	bool overrun = false;
};

template <class T>
void put(std::vector<char>& bytes, T v)
{
	const char* p = reinterpret_cast<const char*>(&v);
	bytes.insert(bytes.end(), p, p + sizeof(T));
}

}  // namespace kelvaron::test
