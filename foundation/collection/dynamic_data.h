#pragma once
// DynamicData: a tree of typed key/value entries in one byte buffer, linked by
// 32-bit offsets, so it copies, stores and byte-swaps as plain bytes.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/mini_memory.h"

namespace kelvaron {

// Tables are named by the offset of their first-entry link; the root is 0.
// Offsets into the buffer, and pointers from get, last until it next changes.
class DynamicData {
public:
	static constexpr unsigned END_OF_TABLE = 0xFFFFFFFFu;
	static constexpr unsigned TABLE_TYPE = 0xFFFFFFFFu;
	static constexpr unsigned HEADER_SIZE = 16;
	static constexpr unsigned KEY_OFFSET = 0;
	static constexpr unsigned NEXT_OFFSET = 4;
	static constexpr unsigned TYPE_OFFSET = 8;
	static constexpr unsigned SIZE_OFFSET = 12;
	static constexpr unsigned DATA_OFFSET = 16;
	enum { BOOLEAN_TYPE = 1, NUMBER_TYPE = 2, STRING_TYPE = 3 };
	// Nesting of tables that a stored tree may have.
	static constexpr int MAX_DEPTH = 256;

	struct Item {
		const void* pointer = nullptr;
		unsigned type = 0;
		unsigned size = 0;
	};

	// An empty root table.
	explicit DynamicData(Allocator& a);
	DynamicData(const DynamicData&) = delete;
	// Copies the bytes; the target keeps its allocator.
	DynamicData& operator=(const DynamicData& o);

	// The word at a byte offset of the buffer.
	unsigned& unsigned_at(unsigned offset) { return *reinterpret_cast<unsigned*>(_data.begin() + offset); }
	unsigned unsigned_at(unsigned offset) const { return *reinterpret_cast<const unsigned*>(_data.begin() + offset); }

	// The entry of key in table, or END_OF_TABLE; ptr gets the link that points
	// at it, or the table's last link when absent.
	unsigned find(unsigned table, unsigned key, unsigned& ptr) const;
	// A new entry of n bytes, zero-padded to a multiple of 4, linked from ptr.
	// data may point into the buffer.
	void add(unsigned ptr, unsigned key, unsigned type, unsigned n, const void* data);
	// Adds or replaces key's entry; a value of another size moves the entry to the
	// table's end. data may point into the buffer.
	void set(unsigned table, unsigned key, unsigned type, unsigned size, const void* data);
	// key's value, type and stored size; a null pointer when absent.
	Item get(unsigned table, unsigned key) const;
	// Nothing happens when key is absent.
	void remove(unsigned table, unsigned key);
	// A new empty table under key, replacing any value; returns it.
	unsigned set_table(unsigned table, unsigned key);
	// The table under key, which must be one; END_OF_TABLE after the assertion.
	unsigned get_table(unsigned table, unsigned key) const;
	bool is_table(unsigned table, unsigned key) const;
	// Appends the table's keys in entry order.
	void keys(unsigned table, Array<unsigned>& v) const;
	// Appends the value of every entry of search_type in the table and the tables
	// below it.
	void find_all(unsigned table, unsigned search_type, Array<void*>& data);
	// Swaps the table's headers and word values, and its subtables', in place.
	void endian_swap_table(unsigned table);

	// Replaces the tree with stored bytes, after checking that every link lies
	// inside them; broken bytes leave an empty tree and return false.
	bool load(const char* bytes, unsigned size);

	template <class Archive>
	void serialize(Archive& a);

	Vector<char> _data;
	MiniMemory _allocator;
};

namespace dynamic_data_ns {

// Null when size bytes at data form a well-linked tree, otherwise what is wrong.
const char* check(const char* data, unsigned size);

// Carries into data the values that changed from old_parent to new_parent,
// except where data has its own value that differs from old_parent's.
void merge(const DynamicData& old_parent, const DynamicData& new_parent, DynamicData& data);

}  // namespace dynamic_data_ns

template <class Archive>
void DynamicData::serialize(Archive& a)
{
	if (a.is_output()) {
		unsigned count = _data.size();
		if (a.endian_swap()) {
			Vector<char> saved(_data);
			endian_swap_table(0);
			unsigned_at(0) = __builtin_bswap32(unsigned_at(0));
			a & count;
			for (char& c : _data)
				a & c;
			_data = saved;
		} else {
			a & count;
			for (char& c : _data)
				a & c;
		}
		return;
	}
	unsigned count = 0;
	a & count;
	// The count comes from outside: no more bytes than the input holds.
	if constexpr (requires { a.size(); }) {
		if (count > a.size()) {
			load(nullptr, 0);
			return;
		}
	}
	Vector<char> bytes(_data.allocator());
	bytes.resize(count);
	for (char& c : bytes)
		a & c;
	load(bytes.begin(), count);
}

}  // namespace kelvaron
