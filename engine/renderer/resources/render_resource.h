#pragma once
// The header every render resource descriptor starts with: what kind of
// resource it is and the handle the main thread and the device agree on.
//
// Handle: bits 24-31 a resource type, bits 0-23 an index shared by all types
// (two live resources never share an index); 0xFFFFFFFF while the resource has
// no device object.

namespace kelvaron {

struct RenderResource {
	using Handle = unsigned;

	enum Type : unsigned {
		TEXTURE = 0,
		RENDER_TARGET = 1,
		DEPENDENT_RENDER_TARGET = 2,
		BACK_BUFFER_WRAPPER = 3,
		CONSTANT_BUFFER = 4,
		VERTEX_STREAM = 5,
		INDEX_STREAM = 6,
		RAW_BUFFER = 7,
		BATCH_INFO = 8,  // never allocated
		VERTEX_DECLARATION = 9,
		SHADER = 10,
	};
	enum : unsigned { NOT_INITIALIZED = 0xFFFFFFFFu };

	RenderResource() : type(NOT_INITIALIZED), render_resource_handle(NOT_INITIALIZED) {}
	explicit RenderResource(unsigned type) : type(type), render_resource_handle(NOT_INITIALIZED) {}
	RenderResource(unsigned type, Handle handle) : type(type), render_resource_handle(handle) {}

	unsigned type;
	Handle render_resource_handle;
};
static_assert(sizeof(RenderResource) == 8);

namespace render_resource {

constexpr unsigned handle_type(RenderResource::Handle handle) { return handle >> 24; }
constexpr unsigned handle_index(RenderResource::Handle handle) { return handle & 0xFFFFFFu; }

}  // namespace render_resource

}  // namespace kelvaron
