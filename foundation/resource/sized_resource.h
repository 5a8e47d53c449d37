#pragma once
// A resource kept as its stored bytes with their size in front, for readers
// that check data from outside against its length before they follow it.

#include "foundation/resource/resource_loader.h"

#include <cstdint>

namespace kelvaron {

// The bytes follow the 16-byte header, on a 16-byte boundary.
struct SizedResource {
	uint32_t size;
	uint32_t reserved[3];

	unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
	const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};
static_assert(sizeof(SizedResource) == 16);

namespace sized_resource {

// Load and destroy functions of a resource type; null for more than 32 bits of bytes.
void* load(void* user_data, const ResourceID& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* object, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace sized_resource

}  // namespace kelvaron
