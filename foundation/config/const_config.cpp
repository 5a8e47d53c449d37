/*
 * Checks a frozen configuration blob and reads values from it in place. Offsets count bytes from
 * the blob's start, where an 8-byte root holds a type word and a value word. check_blob walks
 * everything reachable from that root, with BlobChecker recursing from values into arrays and
 * objects. The ConstConfigItem readers follow the same offsets but know no blob size, so a blob
 * from outside must pass check_blob before an item is built on it.
 */
#include "foundation/config/const_config.h"

#include "foundation/error/error.h"

#include <cstdint>

namespace kelvaron {

namespace const_config_internal {

using namespace const_config;

// Skips the type and size words. The count in the header, not the declared data[1], says how many
// values follow.
inline const Value* array_values(const ConstConfigArray* a)
{
	return reinterpret_cast<const Value*>(reinterpret_cast<const char*>(a) + 8);
}

inline const ConstConfigObjectEntry* object_entries(const ConstConfigObject* o)
{
	return reinterpret_cast<const ConstConfigObjectEntry*>(reinterpret_cast<const char*>(o) + 4);
}

// Does no bounds check: the caller must have shown that offset + 4 lies within the blob.
inline unsigned read_word(const char* base, unsigned offset)
{
	unsigned w;
	memcpy(&w, base + offset, 4);
	return w;
}

// Walks a blob without trusting any of it. Every value word of a tree-shaped
// blob is a word of its own, so a walk that visits more values than the blob
// has words has found shared or circular blocks.
struct BlobChecker {
	const char* base;
	unsigned size;
	// Falls by one per value. A 20-byte blob whose array at offset 8 holds itself as its single
	// element gets 5 visits, and the sixth is refused.
	unsigned visits_left;

	const char* check_string(unsigned offset)
	{
		if (offset >= size)
			return "string offset outside the blob";
		// The search stops at the blob's end. String bytes cost no visits, so several values or
		// names may share one string.
		if (!memchr(base + offset, 0, size - offset))
			return "string without terminating zero";
		return nullptr;
	}

	const char* check_block(unsigned offset, unsigned long long header, unsigned count, unsigned long long item_size)
	{
		if (offset % 4 != 0)
			return "unaligned block offset";
		// The readers take the count as a signed int, so a count with the top bit set is refused.
		if (static_cast<int>(count) < 0)
			return "negative count";
		// Computed in 64 bits: 0x40000000 items of 4 bytes make 0x100000000, which would wrap to 0
		// in 32 bits and pass.
		unsigned long long block_end = offset + header + item_size * count;
		// Offsets below 8 would overlap the root.
		if (offset < 8 || block_end > size)
			return "block outside the blob";
		return nullptr;
	}

	const char* check_value(unsigned type, unsigned word, int depth)
	{
		if (visits_left == 0)
			return "blocks are shared or circular";
		--visits_left;
		switch (type) {
		case NIL:
		case BOOL:
		case INTEGER:
		case FLOAT:
			return nullptr;
		case STRING:
			return check_string(word);
		case ARRAY:
			return check_array(word, depth + 1);
		case OBJECT:
			return check_object(word, depth + 1);
		default:
			return "unknown value type";
		}
	}

	const char* check_array(unsigned offset, int depth)
	{
		if (depth > MAX_DEPTH)
			return "nesting too deep";
		// Proves that the two header words can be read; check_block then covers the elements, once
		// the count is known.
		if (offset % 4 != 0 || offset < 8 || static_cast<unsigned long long>(offset) + 8 > size)
			return "block outside the blob";
		unsigned type = read_word(base, offset);
		unsigned count = read_word(base, offset + 4);
		if (const char* error = check_block(offset, 8, count, 4))
			return error;
		for (unsigned i = 0; i < count; ++i)
			if (const char* error = check_value(type, read_word(base, offset + 8 + 4 * i), depth))
				return error;
		// With no elements the loop never tests the type word, so it is tested here.
		if (count == 0 && type > OBJECT)
			return "unknown value type";
		return nullptr;
	}

	const char* check_object(unsigned offset, int depth)
	{
		if (depth > MAX_DEPTH)
			return "nesting too deep";
		if (offset % 4 != 0 || offset < 8 || static_cast<unsigned long long>(offset) + 4 > size)
			return "block outside the blob";
		unsigned count = read_word(base, offset);
		if (const char* error = check_block(offset, 4, count, 12))
			return error;
		for (unsigned i = 0; i < count; ++i) {
			// For an object at offset 8, entry 2 starts at 8 + 4 + 24 = 36. The sum cannot wrap,
			// as check_block has already placed the whole block inside the blob.
			unsigned entry = offset + 4 + 12 * i;
			if (const char* error = check_string(read_word(base, entry)))
				return error;
			if (const char* error = check_value(read_word(base, entry + 4), read_word(base, entry + 8), depth))
				return error;
		}
		return nullptr;
	}
};

}  // namespace const_config_internal

using namespace const_config_internal;

namespace const_config {

const char* check_blob(const void* blob, unsigned size)
{
	if (!blob || size < 8)
		return "blob smaller than its root";
	if (reinterpret_cast<uintptr_t>(blob) % 4 != 0)
		return "blob not aligned to 4 bytes";
	if (size % 4 != 0)
		return "blob size not a multiple of 4";
	BlobChecker checker = {static_cast<const char*>(blob), size, size / 4};
	// The root value has depth 0 and a block it names has depth 1, so 256 nested blocks pass and
	// one more is refused.
	return checker.check_value(read_word(checker.base, 0), read_word(checker.base, 4), 0);
}

}  // namespace const_config

bool ConstConfigItem::to_bool() const
{
	KV_ASSERT(is_bool(), "");
	return is_bool() && _value.b != 0;
}

int ConstConfigItem::to_integer() const
{
	KV_ASSERT(is_integer(), "");
	return is_integer() ? _value.i : 0;
}

float ConstConfigItem::to_float() const
{
	if (is_float())
		return _value.f;
	KV_ASSERT(is_integer(), "");
	return is_integer() ? static_cast<float>(_value.i) : 0.0f;
}

const char* ConstConfigItem::to_string() const
{
	KV_ASSERT(is_string(), "");
	return is_string() ? raw_s() : "";
}

int ConstConfigItem::size() const
{
	KV_ASSERT(is_array(), "");
	return is_array() ? raw_a()->size : 0;
}

int ConstConfigItem::n_items() const
{
	KV_ASSERT(is_object(), "");
	return is_object() ? raw_o()->size : 0;
}

// Wrong types and bad indices give NIL without an assertion, so lookups can be chained through
// absent parts and end in NIL.
ConstConfigItem ConstConfigItem::operator[](int i) const
{
	if (!is_array())
		return ConstConfigItem();
	const ConstConfigArray* a = raw_a();
	if (i < 0 || i >= a->size)
		return ConstConfigItem();
	return ConstConfigItem(_base, static_cast<const_config::ValueType>(a->type), array_values(a)[i]);
}

ConstConfigItem ConstConfigItem::operator[](const char* key) const
{
	if (!is_object())
		return ConstConfigItem();
	const ConstConfigObject* o = raw_o();
	const ConstConfigObjectEntry* entries = object_entries(o);
	// Scans in stored order, so lookup time grows with the entry count, and the first of two equal
	// names wins.
	for (int i = 0; i < o->size; ++i)
		if (strcmp(_base + entries[i].name, key) == 0)
			return ConstConfigItem(_base, static_cast<const_config::ValueType>(entries[i].type), entries[i].value);
	return ConstConfigItem();
}

// Leaves *key untouched when it returns NIL for a wrong type or index. An entry may itself hold
// NIL, in which case *key is set.
ConstConfigItem ConstConfigItem::item(int i, const char** key) const
{
	if (!is_object())
		return ConstConfigItem();
	const ConstConfigObject* o = raw_o();
	if (i < 0 || i >= o->size)
		return ConstConfigItem();
	const ConstConfigObjectEntry& entry = object_entries(o)[i];
	if (key)
		*key = _base + entry.name;
	return ConstConfigItem(_base, static_cast<const_config::ValueType>(entry.type), entry.value);
}

}  // namespace kelvaron
