#include "application/localization/localizer.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/id_string.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

namespace localizer_internal {

using Overrides = HashMap<unsigned, DynamicString>;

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
	return (*static_cast<const Overrides*>(localizer_overrides))[id].c_str();
}

}  // namespace localizer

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

}  // namespace kelvaron
