#pragma once
// A buffer of raw data that shaders read through a typed view.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/array.h"

namespace kelvaron {

namespace raw_buffer {
enum ViewType : unsigned { VT_FLOAT4 = 0, VT_HALF4 = 1, VT_UNKNOWN = 2, VT_COUNT = VT_UNKNOWN };
enum Validity : unsigned { UPDATABLE = 0, DYNAMIC = 1 };
}  // namespace raw_buffer

struct RawBuffer : RenderResource {
	// No data is assigned: the owner points buffer_data at its bytes.
	RawBuffer() : RenderResource(RAW_BUFFER), size(0), view_type(raw_buffer::VT_UNKNOWN), validity(raw_buffer::UPDATABLE)
	{
	}

	unsigned size;  // bytes
	raw_buffer::ViewType view_type;
	Array<char>* buffer_data;
	raw_buffer::Validity validity;
};
static_assert(sizeof(RawBuffer) == 32);

}  // namespace kelvaron
