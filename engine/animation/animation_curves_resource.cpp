/*
 * Loads and frees curve resources, and tests their bytes so that sampling stays inside them. load
 * gives load_checked_resource two functions: check, which returns null for good data or the reason
 * for refusing it, and a builder of a resource without curves.
 */
#include "engine/animation/animation_curves_resource.h"

#include "foundation/error/error_context.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/checked_resource.h"
#include "foundation/utility/script_type_markers.h"

#include <cstring>

namespace kelvaron {

namespace animation_curves_resource_internal {

// Has a valid marker and no curves, so lookups run on it normally and find nothing.
void* resource_without_curves(Allocator& allocator)
{
	AnimationCurvesResource* r = static_cast<AnimationCurvesResource*>(allocator.allocate(sizeof(AnimationCurvesResource), 8));
	r->marker = AnimationCurvesResource::MARKER;
	r->num_curves = 0;
	return r;
}

}  // namespace animation_curves_resource_internal

using namespace animation_curves_resource_internal;

namespace animation_curves_resource {

const char* check(const void* data, uint64_t size)
{
	const char* base = static_cast<const char*>(data);
	// Each size is tested before the bytes it covers are read: the resource header, then the array
	// of curve headers, then each curve's keys.
	if (size < sizeof(AnimationCurvesResource))
		return "cut short before the end of its header";
	AnimationCurvesResource r;
	memcpy(&r, base, sizeof(r));
	if (r.marker != AnimationCurvesResource::MARKER)
		return "its marker is wrong";
	if (sizeof(AnimationCurvesResource) + sizeof(AnimationCurveHeader) * uint64_t(r.num_curves) > size)
		return "curve headers past the data";
	for (uint32_t i = 0; i < r.num_curves; ++i) {
		AnimationCurveHeader h;
		memcpy(&h, base + sizeof(r) + sizeof(h) * uint64_t(i), sizeof(h));
		// Must come before the loop, which indexes the header's fixed channel_types array.
		if (h.num_channels > AnimationCurveHeader::MAX_CHANNELS)
			return "a curve of more than four channels";
		uint64_t value_bytes = 0;
		for (uint32_t c = 0; c < h.num_channels; ++c) {
			const unsigned s = animation::channel_size(h.channel_types[c]);
			if (s == 0)
				return "a channel of unknown type";
			value_bytes += s;
		}
		// find_bracketing_keys needs two keys to search between.
		if (h.num_samples < 2)
			return "a curve of fewer than two keys";
		// A key is a 4-byte time plus its values. In the extent test that follows, the last key
		// counts only those bytes, not a full stride: three keys of 20 bytes at a stride of 24 and
		// offset 64 need 64 + 48 + 20 = 132 bytes.
		if (h.stride < 4 + value_bytes)
			return "a stride too short for a key";
		// 32-bit fields: no sum below overflows 64 bits.
		if (uint64_t(h.offset) + uint64_t(h.num_samples - 1) * h.stride + 4 + value_bytes > size)
			return "keys past the data";
	}
	return nullptr;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading animation curves:", name);
	return load_checked_resource({"Animation curves resource refused", 8, check, resource_without_curves}, archive,
	                             allocator);
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	// Is handed a field of the resource, so it has to run before the memory is given back.
	script_type_markers::clear(static_cast<AnimationCurvesResource*>(resource)->marker);
	allocator.deallocate(resource);
}

}  // namespace animation_curves_resource

}  // namespace kelvaron
