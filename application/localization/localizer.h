#pragma once
// Localised strings looked up by key in a "strings" resource, with overrides
// that the developer console can set while the game runs.

#include <cstdint>

namespace kelvaron {

struct LocalizerString {
	uint32_t id;      // IdString32 of the key
	uint32_t offset;  // of the zero-terminated text, from the start of the resource
};

// The "strings" resource exactly as compiled: this header, then num_strings
// entries sorted by id.
struct LocalizerResource {
	int32_t marker;
	uint32_t num_strings;

	const LocalizerString* strings() const { return reinterpret_cast<const LocalizerString*>(this + 1); }
};

static_assert(sizeof(LocalizerString) == 8 && sizeof(LocalizerResource) == 8);

namespace localizer {

// The overrides live on the debug allocator and are used from the main thread only.
void set_override(const char* key, const char* text);
void clear_overrides();
const char* overrides_lookup(unsigned id);

}  // namespace localizer

// The override for id, else the resource's text, else null. The text stays
// valid until the overrides change or the resource is unloaded.
const char* lookup(const LocalizerResource& resource, unsigned id);

}  // namespace kelvaron
