#pragma once
// DynamicData: a tree of typed key/value entries in one byte buffer, linked by
// 32-bit offsets, so it copies, stores and byte-swaps as plain bytes.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/mini_memory.h"

namespace kelvaron {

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

	explicit DynamicData(Allocator& a);
	DynamicData(const DynamicData&) = delete;
	DynamicData& operator=(const DynamicData& o);

	unsigned& unsigned_at(unsigned offset) { return *reinterpret_cast<unsigned*>(_data.begin() + offset); }
	unsigned unsigned_at(unsigned offset) const { return *reinterpret_cast<const unsigned*>(_data.begin() + offset); }

	unsigned find(unsigned table, unsigned key, unsigned& ptr) const;
	void add(unsigned ptr, unsigned key, unsigned type, unsigned n, const void* data);
	void set(unsigned table, unsigned key, unsigned type, unsigned size, const void* data);
	Item get(unsigned table, unsigned key) const;
	void remove(unsigned table, unsigned key);
	unsigned set_table(unsigned table, unsigned key);
	unsigned get_table(unsigned table, unsigned key) const;
	bool is_table(unsigned table, unsigned key) const;
	void keys(unsigned table, Array<unsigned>& v) const;
	void find_all(unsigned table, unsigned search_type, Array<void*>& data);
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
