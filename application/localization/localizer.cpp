/*
 * Finds the text for a string id, trying the overrides first and then a binary search of the
 * compiled table. The overrides sit in one global map, made by the first set and deleted by the
 * clear, and both sides key it by the same 32-bit hash. Loading reads the rest of the archive into
 * a single block and validates it there, so a lookup can follow its offsets without further tests.
 */
#include "application/localization/localizer.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

namespace localizer_internal {

using Overrides = HashMap<unsigned, DynamicString>;

// Null means no overrides; clearing returns to that state.
Overrides* localizer_overrides = nullptr;

}  // namespace localizer_internal

using namespace localizer_internal;

namespace localizer {

void set_override(const char* key, const char* text)
{
	Allocator& a = memory_globals::debug_allocator();
	if (!localizer_overrides)
		localizer_overrides = a.make_new<Overrides>(a);
	(*localizer_overrides)[IdString32(key).id()] = text;
}

void clear_overrides()
{
	if (!localizer_overrides)
		return;
	memory_globals::debug_allocator().make_delete(localizer_overrides);
	localizer_overrides = nullptr;
}

const char* overrides_lookup(unsigned id)
{
	if (!localizer_overrides || !localizer_overrides->has(id))
		return nullptr;
	// The const operator[] only reads, whereas the non-const one in set_override adds a missing
	// key.
	return (*static_cast<const Overrides*>(localizer_overrides))[id].c_str();
}

}  // namespace localizer

// Finds the first entry whose id is not below the wanted one. With ids 3, 7, 9 and a search for 7,
// hi drops to 1, lo rises to 1, and entry 1 matches.
const char* lookup(const LocalizerResource& resource, unsigned id)
{
	if (const char* text = localizer::overrides_lookup(id))
		return text;
	const LocalizerString* strings = resource.strings();
	unsigned lo = 0;
	unsigned hi = resource.num_strings;
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		if (strings[mid].id < id)
			lo = mid + 1;
		else
			hi = mid;
	}
	if (lo < resource.num_strings && strings[lo].id == id)
		return reinterpret_cast<const char*>(&resource) + strings[lo].offset;
	return nullptr;
}

namespace localizer_resource {

const char* check(const void* bytes, uint64_t size)
{
	// Must come first: the subtraction below is unsigned and would wrap for a shorter block.
	if (size < sizeof(LocalizerResource))
		return "too short for its header";
	const LocalizerResource& r = *static_cast<const LocalizerResource*>(bytes);
	// Dividing avoids the overflow that multiplying a huge num_strings could cause. A block of 24
	// bytes leaves 16 after the header, room for 2 entries.
	if (r.num_strings > (size - sizeof(LocalizerResource)) / sizeof(LocalizerString))
		return "it claims more strings than it holds";
	const char* base = static_cast<const char*>(bytes);
	const LocalizerString* strings = r.strings();
	for (uint32_t i = 0; i < r.num_strings; ++i) {
		if (strings[i].offset >= size)
			return "a text lies past its end";
		if (!memchr(base + strings[i].offset, 0, size - strings[i].offset))
			return "a text runs to its end without a terminator";
	}
	return nullptr;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	const int64_t n = archive.size() - archive.position();
	// An empty archive, or one too large for the 32-bit read, counts as size 0, which check
	// refuses.
	const uint64_t size = n > 0 && n <= int64_t(UINT32_MAX) ? uint64_t(n) : 0;
	// At least a header is allocated, so the empty table below fits even when nothing was read.
	void* blob = allocator.allocate(size > sizeof(LocalizerResource) ? size : sizeof(LocalizerResource), 8);
	if (size)
		archive.read(blob, static_cast<unsigned>(size));
	if (const char* why = check(blob, size)) {
		logging::error("Localizer", "Strings resource %s refused: %s", name.to_string(), why);
		LocalizerResource empty{0, 0};
		memcpy(blob, &empty, sizeof(empty));
	}
	return blob;
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*) { allocator.deallocate(resource); }

}  // namespace localizer_resource

}  // namespace kelvaron
