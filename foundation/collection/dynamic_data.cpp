/*
 * Keeps tables as linked lists of entries inside one growable byte buffer, and looks up, edits,
 * checks, byte-swaps and merges them there. The methods set, get and remove start from find, which
 * also yields the link word leading to an entry, so the first entry of a table is unlinked the
 * same way as a later one. An insertion can move the buffer, so tables and entries are held as
 * offsets across it, not as pointers. Stored bytes are walked by the checker before load accepts
 * them, because the other walks follow links without a bounds test.
 */
#include "foundation/collection/dynamic_data.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace dynamic_data_internal {

// Multiples of 4 stay as they are: 5 gives 8, 8 gives 8, 0 gives 0.
inline unsigned round_up4(unsigned n) { return (n + 3) & ~3u; }

inline unsigned word(const char* data, unsigned offset)
{
	// Copied out bytewise, since bytes handed in by a caller need not be aligned for an unsigned.
	unsigned w;
	memcpy(&w, data + offset, 4);
	return w;
}

inline void swap_word(char* p)
{
	unsigned w;
	memcpy(&w, p, 4);
	w = __builtin_bswap32(w);
	memcpy(p, &w, 4);
}

// Entries of a well-linked tree do not overlap: every word of the buffer
// belongs to at most one reachable entry, which also rules out loops.
struct TreeChecker {
	const char* data;
	unsigned size;
	Array<unsigned char>& used;  // a bit per word

	// Marks the words of a byte range as taken and fails at the first one taken before. The range
	// must consist of whole words inside the buffer, as the map has no bits beyond it. Offset 40
	// is word 10, kept in bit 2 of byte 1.
	bool claim(unsigned offset, unsigned bytes)
	{
		for (unsigned w = offset / 4; w < (offset + bytes) / 4; ++w) {
			unsigned char bit = static_cast<unsigned char>(1u << (w % 8));
			if (used[w / 8] & bit)
				return false;
			used[w / 8] |= bit;
		}
		return true;
	}

	// Walks one table's list, recursing into subtables, and returns the first complaint or null.
	// Each entry claims at least its four header words, so a loop is stopped at the first entry
	// met twice.
	const char* check_table(unsigned table, int depth)
	{
		// The root is depth 0, so tables up to 256 levels below it pass; the limit also bounds the
		// recursion.
		if (depth > DynamicData::MAX_DEPTH)
			return "tables nested too deep";
		unsigned entry = word(data, table);
		while (entry != DynamicData::END_OF_TABLE) {
			// The sum needs 64 bits: entry 0xFFFFFFF0 plus 16 would wrap to 0 in 32 bits and pass.
			// Offsets below 8 are the root's own two words.
			if (entry % 4 != 0 || entry < 8 || static_cast<unsigned long long>(entry) + DynamicData::HEADER_SIZE > size)
				return "entry outside the buffer";
			unsigned type = word(data, entry + DynamicData::TYPE_OFFSET);
			unsigned value_size = word(data, entry + DynamicData::SIZE_OFFSET);
			if (value_size % 4 != 0 ||
			    static_cast<unsigned long long>(entry) + DynamicData::HEADER_SIZE + value_size > size)
				return "value outside the buffer";
			if (!claim(entry, DynamicData::HEADER_SIZE + value_size))
				return "entries overlap or are linked in a loop";
			if (type == DynamicData::TABLE_TYPE) {
				// The value of a table entry is its first-entry link, which the recursion reads,
				// so exactly one word must be there.
				if (value_size != 4)
					return "table entry of wrong size";
				if (const char* error = check_table(entry + DynamicData::DATA_OFFSET, depth + 1))
					return error;
			}
			entry = word(data, entry + DynamicData::NEXT_OFFSET);
		}
		return nullptr;
	}
};

bool bytes_equal(const DynamicData::Item& a, const DynamicData::Item& b, unsigned n)
{
	return memcmp(a.pointer, b.pointer, n) == 0;
}

// Walks the keys of new_table only, so a key found just in data or in the old parent is left
// alone. An old_table of END_OF_TABLE means the old parent has no such table, and every plain
// value of the new one then counts as changed.
void merge_table(const DynamicData& old_parent, unsigned old_table, const DynamicData& new_parent, unsigned new_table,
                 DynamicData& data, unsigned table)
{
	TempAllocatorWithStackBuffer<256> temp(memory_globals::thread_pool());
	Array<unsigned> keys(temp);
	new_parent.keys(new_table, keys);
	for (unsigned k : keys) {
		if (new_parent.is_table(new_table, k)) {
			unsigned old_sub = old_table != DynamicData::END_OF_TABLE && old_parent.is_table(old_table, k)
			                       ? old_parent.get_table(old_table, k)
			                       : DynamicData::END_OF_TABLE;
			unsigned new_sub = new_parent.get_table(new_table, k);
			// An existing subtable is reused, which keeps the keys data has added to it.
			unsigned sub = data.is_table(table, k) ? data.get_table(table, k) : data.set_table(table, k);
			merge_table(old_parent, old_sub, new_parent, new_sub, data, sub);
			continue;
		}
		DynamicData::Item old_item =
		    old_table != DynamicData::END_OF_TABLE ? old_parent.get(old_table, k) : DynamicData::Item();
		DynamicData::Item new_item = new_parent.get(new_table, k);
		DynamicData::Item cur = data.get(table, k);
		bool changed = !old_item.pointer || old_item.type != new_item.type || old_item.size != new_item.size ||
		               !bytes_equal(old_item, new_item, new_item.size);
		// With old 1 and new 2, data holding 1 or nothing receives 2, while data holding 3 keeps
		// it.
		bool overridden = cur.pointer && (!old_item.pointer || old_item.type != cur.type ||
		                                  old_item.size != cur.size || !bytes_equal(old_item, cur, cur.size));
		if (changed && !overridden)
			data.set(table, k, new_item.type, new_item.size, new_item.pointer);
	}
}

}  // namespace dynamic_data_internal

using namespace dynamic_data_internal;

// _allocator works on _data, so _data has to be declared, and thereby built, first. The rest of
// the code takes the root to be at offset 0, which relies on this first block landing there.
DynamicData::DynamicData(Allocator& a) : _data(a), _allocator(_data)
{
	unsigned root = _allocator.allocate(8);
	unsigned_at(root) = END_OF_TABLE;
	unsigned_at(root + 4) = 0;
}

DynamicData& DynamicData::operator=(const DynamicData& o)
{
	if (this == &o)
		return *this;
	_data = o._data;
	_allocator = o._allocator;
	return *this;
}

unsigned DynamicData::find(unsigned table, unsigned key, unsigned& ptr) const
{
	// A table's offset is itself a link word, so it serves as the link to the first entry.
	ptr = table;
	unsigned entry = unsigned_at(table);
	while (entry != END_OF_TABLE) {
		if (unsigned_at(entry + KEY_OFFSET) == key)
			return entry;
		ptr = entry + NEXT_OFFSET;
		entry = unsigned_at(ptr);
	}
	return END_OF_TABLE;
}

void DynamicData::add(unsigned ptr, unsigned key, unsigned type, unsigned n, const void* data)
{
	// The value may come from this very buffer, which can move as it grows.
	const char* source = static_cast<const char*>(data);
	Vector<char> copy(_data.allocator());
	if (source >= _data.begin() && source < _data.end()) {
		copy.resize(n);
		memcpy(copy.begin(), source, n);
		source = copy.begin();
	}
	unsigned size = round_up4(n);
	unsigned offset = _allocator.allocate(size + HEADER_SIZE);
	// ptr is an offset and so still names the right link if the allocation moved the buffer.
	unsigned_at(ptr) = offset;
	unsigned_at(offset + KEY_OFFSET) = key;
	unsigned_at(offset + NEXT_OFFSET) = END_OF_TABLE;
	unsigned_at(offset + TYPE_OFFSET) = type;
	unsigned_at(offset + SIZE_OFFSET) = size;
	char* value = _data.begin() + offset + DATA_OFFSET;
	// Five bytes take a block of eight with three zeros behind them. Merging compares whole stored
	// sizes, so leftover bytes there would make equal values differ.
	if (size > n)
		memset(value, 0, size);
	if (n)
		memcpy(value, source, n);
}

void DynamicData::set(unsigned table, unsigned key, unsigned type, unsigned size, const void* data)
{
	unsigned ptr = 0;
	unsigned entry = find(table, key, ptr);
	if (entry != END_OF_TABLE) {
		unsigned stored = unsigned_at(entry + SIZE_OFFSET);
		// The stored size is the padded one, so a value of 5 bytes never matches its own block of
		// 8 and takes the path below.
		if (stored == size) {
			unsigned_at(entry + TYPE_OFFSET) = type;
			// The source may overlap the destination, which memcpy does not allow.
			memmove(_data.begin() + entry + DATA_OFFSET, data, size);
			return;
		}
		// The value may live in the block about to be freed and reused.
		Vector<char> copy(_data.allocator());
		copy.resize(size);
		if (size)
			memcpy(copy.begin(), data, size);
		unsigned_at(ptr) = unsigned_at(entry + NEXT_OFFSET);
		_allocator.deallocate(entry, HEADER_SIZE + stored);
		// ptr now leads to the entry after the removed one; walk on to the table's last link,
		// where add expects to attach.
		while (unsigned_at(ptr) != END_OF_TABLE)
			ptr = unsigned_at(ptr) + NEXT_OFFSET;
		add(ptr, key, type, size, copy.begin());
		return;
	}
	add(ptr, key, type, size, data);
}

DynamicData::Item DynamicData::get(unsigned table, unsigned key) const
{
	unsigned ptr = 0;
	unsigned entry = find(table, key, ptr);
	Item item;
	if (entry == END_OF_TABLE)
		return item;
	// Set even for a value of size 0, so a null pointer alone tells that the key is absent.
	item.pointer = _data.begin() + entry + DATA_OFFSET;
	item.type = unsigned_at(entry + TYPE_OFFSET);
	item.size = unsigned_at(entry + SIZE_OFFSET);
	return item;
}

void DynamicData::remove(unsigned table, unsigned key)
{
	unsigned ptr = 0;
	unsigned entry = find(table, key, ptr);
	if (entry == END_OF_TABLE)
		return;
	unsigned stored = unsigned_at(entry + SIZE_OFFSET);
	// The entry's header is read before its block is given back, as its contents cannot be relied
	// on afterwards.
	unsigned_at(ptr) = unsigned_at(entry + NEXT_OFFSET);
	_allocator.deallocate(entry, HEADER_SIZE + stored);
}

unsigned DynamicData::set_table(unsigned table, unsigned key)
{
	unsigned empty = END_OF_TABLE;
	set(table, key, TABLE_TYPE, 4, &empty);
	// Looked up afresh, because set may have placed the entry elsewhere.
	return get_table(table, key);
}

unsigned DynamicData::get_table(unsigned table, unsigned key) const
{
	Item item = get(table, key);
	KV_ASSERT_TEXT(item.type == TABLE_TYPE && item.pointer != nullptr,
	               "item.type == TABLE_TYPE && item.pointer != nullptr", "");
	// Tested again for the case that the assertion returns.
	if (!(item.type == TABLE_TYPE && item.pointer))
		return END_OF_TABLE;
	// The table is named by its value's offset: an entry at 8 has its link word at 24.
	return static_cast<unsigned>(static_cast<const char*>(item.pointer) - _data.begin());
}

bool DynamicData::is_table(unsigned table, unsigned key) const
{
	Item item = get(table, key);
	return item.pointer && item.type == TABLE_TYPE;
}

void DynamicData::keys(unsigned table, Array<unsigned>& v) const
{
	for (unsigned entry = unsigned_at(table); entry != END_OF_TABLE; entry = unsigned_at(entry + NEXT_OFFSET))
		v.push_back(unsigned_at(entry + KEY_OFFSET));
}

void DynamicData::find_all(unsigned table, unsigned search_type, Array<void*>& data)
{
	for (unsigned entry = unsigned_at(table); entry != END_OF_TABLE; entry = unsigned_at(entry + NEXT_OFFSET)) {
		unsigned type = unsigned_at(entry + TYPE_OFFSET);
		// Tables are descended into, never reported, even when search_type is TABLE_TYPE.
		if (type == TABLE_TYPE)
			find_all(entry + DATA_OFFSET, search_type, data);
		else if (type == search_type)
			data.push_back(_data.begin() + entry + DATA_OFFSET);
	}
}

// Expects links in native order and leaves them swapped, so the table cannot be walked afterwards.
// The link word at table itself is left to the caller, as serialize does for the root.
void DynamicData::endian_swap_table(unsigned table)
{
	unsigned entry = unsigned_at(table);
	while (entry != END_OF_TABLE) {
		// Type, next and size are read, and the subtable is visited, before the swaps below make
		// those words unreadable.
		unsigned type = unsigned_at(entry + TYPE_OFFSET);
		unsigned next = unsigned_at(entry + NEXT_OFFSET);
		unsigned size = unsigned_at(entry + SIZE_OFFSET);
		if (type == TABLE_TYPE)
			endian_swap_table(entry + DATA_OFFSET);
		char* header = _data.begin() + entry;
		for (unsigned i = 0; i < HEADER_SIZE; i += 4)
			swap_word(header + i);
		// A value shorter than a word (possible only in stored bytes) has nothing to swap.
		if (type == BOOLEAN_TYPE || type == NUMBER_TYPE || type == TABLE_TYPE) {
			if (size >= 4)
				swap_word(header + DATA_OFFSET);
		} else {
			// Strings are bytes and have no word order; only their header is swapped.
			KV_ASSERT(type == STRING_TYPE, "Unknown type");
		}
		entry = next;
	}
}

bool DynamicData::load(const char* bytes, unsigned size)
{
	const char* error = dynamic_data_ns::check(bytes, size);
	MiniMemory fresh(_data);
	// The allocator starts over, since its bookkeeping described the content being replaced.
	_allocator = fresh;
	if (error) {
		logging::error("dynamic_data", "Broken dynamic data ignored: %s", error);
		_data.clear();
		unsigned root = _allocator.allocate(8);
		unsigned_at(root) = END_OF_TABLE;
		unsigned_at(root + 4) = 0;
		return false;
	}
	_data.resize(size);
	memcpy(_data.begin(), bytes, size);
	return true;
}

namespace dynamic_data_ns {

const char* check(const char* data, unsigned size)
{
	if (!data || size < 8)
		return "shorter than the root table";
	if (size % 4 != 0)
		return "size not a multiple of 4";
	TempAllocatorWithStackBuffer<256> temp(memory_globals::thread_pool());
	Array<unsigned char> used(temp);
	// One bit per word, rounded up to whole bytes: 40 bytes are 10 words and need 2 bytes.
	used.resize((size / 4 + 7) / 8);
	memset(used.begin(), 0, used.size());
	TreeChecker checker = {data, size, used};
	// The root's two words are taken from the start, so no entry can lie over them.
	checker.claim(0, 8);
	return checker.check_table(0, 0);
}

void merge(const DynamicData& old_parent, const DynamicData& new_parent, DynamicData& data)
{
	merge_table(old_parent, 0, new_parent, 0, data, 0);
}

}  // namespace dynamic_data_ns

}  // namespace kelvaron
