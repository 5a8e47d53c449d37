// Stored DynamicData bytes (levels embed them): checked, then read and edited.

#include "foundation/collection/dynamic_data.h"
#include "fuzz/fuzz_support.h"

#include "foundation/memory/memory_globals.h"

#include <cstddef>
#include <cstdint>

using namespace kelvaron;

namespace {

// Here table is the offset of a word holding the first entry's offset. A nested table keeps that
// word in its entry's data, so the recursion passes the data offset.
bool only_known_types(const DynamicData& d, unsigned table)
{
	// The loop has no bound of its own: it ends only at END_OF_TABLE, so d must hold data that
	// passed the check.
	for (unsigned e = d.unsigned_at(table); e != DynamicData::END_OF_TABLE; e = d.unsigned_at(e + DynamicData::NEXT_OFFSET)) {
		unsigned type = d.unsigned_at(e + DynamicData::TYPE_OFFSET);
		if (type == DynamicData::TABLE_TYPE) {
			if (!only_known_types(d, e + DynamicData::DATA_OFFSET))
				return false;
		} else if (type < DynamicData::BOOLEAN_TYPE || type > DynamicData::STRING_TYPE) {
			return false;
		}
	}
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_once();
	if (size > 1 << 20)
		return 0;
	const char* bytes = reinterpret_cast<const char*>(data);
	if (dynamic_data_ns::check(bytes, static_cast<unsigned>(size)))
		return 0;
	Allocator& a = memory_globals::default_allocator();
	DynamicData d(a);
	// Whatever the check accepts must also load; a refusal here means the two disagree, and stops
	// the run.
	if (!d.load(bytes, static_cast<unsigned>(size)))
		__builtin_trap();

	Array<unsigned> keys(a);
	d.keys(0, keys);
	Array<void*> found(a);
	for (unsigned type = 1; type <= 3; ++type)
		d.find_all(0, type, found);
	for (unsigned k : keys) {
		DynamicData::Item item = d.get(0, k);
		if (d.is_table(0, k))
			d.get_table(0, k);
		(void)item;
	}
	// One unknown type at any depth skips the swap for the whole input.
	if (only_known_types(d, 0)) {
		// Swapped words cannot be walked again, so the swap works on a copy.
		DynamicData swapped(a);
		swapped = d;
		swapped.endian_swap_table(0);
	}

	DynamicData empty(a), copy(a);
	copy = d;
	// The empty table is tried on either side of the merge.
	dynamic_data_ns::merge(empty, d, copy);
	dynamic_data_ns::merge(d, empty, copy);
	unsigned v = 1;
	// These keys were collected from d before the merges; each is set to a 4-byte number whatever
	// type it had.
	for (unsigned k : keys)
		copy.set(0, k, DynamicData::NUMBER_TYPE, 4, &v);
	copy.set_table(0, 12345);
	return 0;
}
