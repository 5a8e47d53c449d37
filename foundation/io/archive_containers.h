#pragma once
// Archive transfer of the engine's containers: a 32-bit element count, then the
// elements in order. Counts read from data are checked against the bytes left
// before anything is allocated.

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/output_archive.h"

#include <type_traits>

namespace kelvaron {

namespace archive_containers_internal {

// The fewest bytes one element can take in the stream.
template <class T>
constexpr unsigned min_element_size()
{
	if constexpr (std::is_arithmetic_v<T>)
		return sizeof(T);
	else
		return 1;
}

template <class Archive, class Container>
void transfer_elements(Archive& a, Container& c)
{
	using T = std::remove_reference_t<decltype(*c.begin())>;
	unsigned count = c.size();
	a & count;
	if (!a.is_output() && !a.check_count(count, min_element_size<T>()))
		count = 0;
	if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
		// Raw bytes in one transfer, swapped element by element when asked.
		c.resize(count);
		if (count == 0)
			return;
		if constexpr (std::is_same_v<Archive, InputArchive>) {
			a.read(c.begin(), count * static_cast<unsigned>(sizeof(T)));
			if (a.endian_swap())
				for (T& v : c)
					endian_swap(&v, sizeof(T));
		} else {
			a.write(c.begin(), count * static_cast<unsigned>(sizeof(T)));
		}
	} else {
		c.resize(count);
		for (T& v : c)
			a & v;
	}
}

}  // namespace archive_containers_internal

// A count, then that many records that read themselves, each taking at least
// `wire_size` bytes: a count past the bytes left is reported by the archive
// and reads no records (false).
template <class Container>
bool read_records(InputArchive& a, Container& c, unsigned wire_size)
{
	unsigned count = 0;
	a & count;
	if (!a.check_count(count, wire_size)) {
		c.resize(0);
		return false;
	}
	c.resize(count);
	for (auto& record : c)
		record.serialize(a);
	return true;
}

template <class T>
InputArchive& operator&(InputArchive& a, Array<T>& v)
{
	archive_containers_internal::transfer_elements(a, v);
	return a;
}
template <class T>
OutputArchive& operator&(OutputArchive& a, Array<T>& v)
{
	archive_containers_internal::transfer_elements(a, v);
	return a;
}

template <class T>
InputArchive& operator&(InputArchive& a, Vector<T>& v)
{
	archive_containers_internal::transfer_elements(a, v);
	return a;
}
template <class T>
OutputArchive& operator&(OutputArchive& a, Vector<T>& v)
{
	archive_containers_internal::transfer_elements(a, v);
	return a;
}

// A count of characters, then the characters without the terminator.
inline InputArchive& operator&(InputArchive& a, DynamicString& s)
{
	unsigned count = 0;
	a & count;
	if (!a.check_count(count, 1))
		count = 0;
	s.resize(count);
	a.read(s.c_str(), count);
	return a;
}
inline OutputArchive& operator&(OutputArchive& a, DynamicString& s)
{
	unsigned count = s.size();
	a & count;
	a.write(s.c_str(), count);
	return a;
}

template <class F, class S, bool FA, bool SA>
InputArchive& operator&(InputArchive& a, Pair<F, S, FA, SA>& p)
{
	a & p.first;
	a & p.second;
	return a;
}
template <class F, class S, bool FA, bool SA>
OutputArchive& operator&(OutputArchive& a, Pair<F, S, FA, SA>& p)
{
	a & p.first;
	a & p.second;
	return a;
}

}  // namespace kelvaron
