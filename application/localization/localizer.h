#pragma once
// Localised strings looked up by key in a "strings" resource, with overrides
// that the developer console can set while the game runs.

#include "foundation/collection/id_string.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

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

// Loader of the "strings" type: the bytes as compiled, once every entry and
// its text lie inside them; otherwise an error line and a table of no strings.
namespace localizer_resource {

void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);
// Null when the bytes hold every entry and its terminated text, else why not.
const char* check(const void* bytes, uint64_t size);

}  // namespace localizer_resource

}  // namespace kelvaron
