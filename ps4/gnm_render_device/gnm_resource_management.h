#pragma once
// The GPU objects behind render resource handles: created from the allocation
// packages of resource contexts, updated from the frame's update commands,
// pointed at per-frame data when dynamic, destroyed from deallocation packages.
// All of it lives in one GNMResourceContext owned by the render device; each
// frame's translation reads it through GNMResourceAccessors, which add the
// frame's view of the dynamic buffers.
//
// A handle's low 24 bits index `resource_lut`, whose entry is the slot of the
// object in the array of the handle's type, or DYNAMIC_BUFFER | an index into
// an accessor's `dynamic_buffers`, or NOT_INITIALIZED.

#include "engine/renderer/resources/render_resource.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/gnm/descriptors.h"
#include "ps4/gnm_render_device/gnm_render_target.h"

#include <cstdint>

namespace platform::gnmx {
class GfxContext;
}

namespace kelvaron {

class BackBufferWrapper;
class RenderDevice;
class RenderResourceContext;
class RenderTarget;
struct GNMShader;

struct GNMVertexBuffer {
	void* buffer;  // garlic
	uint32_t size;  // bytes of the allocation
	uint32_t stride;
	uint32_t vertices;
};

struct GNMIndexBuffer {
	void* buffer;
	uint32_t size;
	uint32_t indices;
	platform::gnm::IndexSize format;
};

struct GNMConstantBuffer {
	void* buffer;  // onion
	uint32_t size;
};

struct GNMRawBuffer {
	platform::gnm::Buffer buffer;
};

struct GNMVertexDeclaration {
	static constexpr uint32_t MAX_CHANNELS = 16;
	static constexpr uint32_t MAX_STREAMS = 8;
	struct Channel {
		platform::gnm::DataFormat format;
		uint32_t offset;  // inside the vertex of its stream
		uint32_t stream;
		uint32_t kv_component;
		uint32_t set;
	};
	Channel channels[MAX_CHANNELS];
	uint32_t n_channels;
};

struct GNMTexture {
	platform::gnm::Texture texture;
	uint32_t size;  // bytes of memory, for updatable textures
};

union GNMDynamicBuffer {
	GNMVertexBuffer vertex_buffer;
	GNMIndexBuffer index_buffer;
	GNMRawBuffer raw_buffer;
};

struct GNMResourceContext {
	enum : uint32_t { NOT_INITIALIZED = 0xFFFFFFFFu, DYNAMIC_BUFFER = 0x80000000u };

	explicit GNMResourceContext(Allocator& a);
	GNMResourceContext(const GNMResourceContext&) = delete;
	GNMResourceContext& operator=(const GNMResourceContext&) = delete;

	TraceAllocator allocator;
	Array<uint32_t> resource_lut;
	Array<GNMVertexBuffer> vertex_buffers;
	Array<uint32_t> unused_vertex_buffers;
	Array<GNMIndexBuffer> index_buffers;
	Array<uint32_t> unused_index_buffers;
	Array<GNMConstantBuffer> constant_buffers;
	Array<uint32_t> unused_constant_buffers;
	Array<GNMRawBuffer> raw_buffers;
	Array<uint32_t> unused_raw_buffers;
	Array<GNMVertexDeclaration> vertex_declarations;
	Array<uint32_t> unused_vertex_declarations;
	Array<GNMShader*> shaders;
	Array<uint32_t> unused_shaders;
	Array<GNMTexture> textures;
	Array<uint32_t> unused_textures;
	Vector<GNMRenderTarget> render_targets;
	Array<uint32_t> unused_render_targets;
	GNMDisplayBuffers display_buffers;
	uint32_t back_buffer_flip;
	uint32_t present_count;
	Array<uint32_t> unused_dynamic_resources;
	uint32_t next_dynamic_resource_idx;
};

// One frame's view of the resource context.
struct GNMResourceAccessor {
	explicit GNMResourceAccessor(Allocator& a) : dynamic_buffers(a), resource_lut(a), context(nullptr) {}
	GNMResourceAccessor(const GNMResourceAccessor&) = default;
	GNMResourceAccessor& operator=(const GNMResourceAccessor&) = default;
	// A copy of the context's table and a dynamic list of its size.
	void begin_frame(GNMResourceContext& c);

	Array<GNMDynamicBuffer> dynamic_buffers;
	Array<uint32_t> resource_lut;
	GNMResourceContext* context;
};

namespace gnm_resources {

// The largest piece of data one embedded copy carries.
constexpr uint32_t MAX_EMBED_PER_PACKET = 64511;

// `data` is the initial data, or for textures a Vector<void*>* of surface
// pointers; null when there is none.
void alloc(GNMResourceContext& context, const RenderResource* resource, uint8_t* data);
// For textures `data` is an Array<void*>* of surface pointers.
void update(GNMResourceContext& context, const RenderResource* resource, uint8_t* data,
            platform::gnmx::GfxContext& gfxc, bool needs_embedding);
void update_dynamic(GNMResourceAccessor& accessor, const RenderResource* resource, uint8_t* data);
void release(GNMResourceContext& context, const RenderResource* resource);
// Applies the allocation and deallocation packages of one resource context.
void dispatch(GNMResourceContext& context, RenderResourceContext* rrc);

// Copies `size` bytes from src to dest in GPU order, carrying the data inside
// the command buffer in pieces of at most MAX_EMBED_PER_PACKET bytes.
void embed_and_copy(platform::gnmx::GfxContext& gfxc, void* dest, const void* src, uint32_t size);

bool is_depth_stencil_target(uint32_t pixel_format);

// Render targets and display buffers (gnm_render_target.cpp).
void create_render_target(GNMRenderTarget* rt, const RenderTarget* target, Allocator& allocator);
void create_display_buffers(GNMDisplayBuffers* db, const BackBufferWrapper* back_buffer, Allocator& allocator);
void delete_render_target(GNMRenderTarget& rt, Allocator& allocator);
void delete_display_buffers(GNMDisplayBuffers& db, Allocator& allocator);
// The record of a render target handle: the back buffer is the display buffer
// drawn this frame. A handle without an object is reported ("Failed looking
// up render target texture") and answers null.
GNMRenderTarget* lookup_render_target(GNMResourceContext& context, uint32_t handle);
// Records the clears that the device's render targets ask for this frame.
void clear_render_targets(GNMResourceAccessor& accessor, platform::gnmx::GfxContext& gfxc, RenderDevice& device,
                          uint32_t sch);
void flip_back_buffer(GNMResourceContext& context);

}  // namespace gnm_resources

}  // namespace kelvaron
