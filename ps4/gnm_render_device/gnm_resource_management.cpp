/*
 * Turns the renderer's resource messages into GPU objects and keeps their contents up to date.
 * dispatch reads the messages in order and passes them to alloc or release; alloc takes a slot in
 * the array of the resource's type and records it in resource_lut under the handle's index, and
 * release gives the slot back for reuse. Dynamic buffers own no memory: their entry is a flagged
 * number into the accessor's dynamic_buffers, which begin_frame sizes and clears and
 * update_dynamic fills. Other contents change through update, which either reallocates or records
 * a GPU copy.
 */
#include "ps4/gnm_render_device/gnm_resource_management.h"

#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "platform/gnmx/gfx_context.h"
#include "ps4/gnm_render_device/gnm_format.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"

#include <cstring>

namespace kelvaron {

namespace gnm = platform::gnm;

namespace gnm_resource_management_internal {

// Element format and size of the raw buffer views, by raw_buffer::ViewType.
const gnm::DataFormat view_formats[raw_buffer::VT_COUNT] = {
    gnm::DataFormat::build(gnm::BUFFER_FORMAT_32_32_32_32, gnm::BUFFER_CHANNEL_TYPE_FLOAT),
    gnm::DataFormat::build(gnm::BUFFER_FORMAT_16_16_16_16, gnm::BUFFER_CHANNEL_TYPE_FLOAT),
};
// Bytes per element, in the same order as view_formats: four 32-bit channels make 16, four 16-bit
// channels make 8. A new view type needs an entry in both tables.
const uint32_t view_stride[raw_buffer::VT_COUNT] = {16, 8};

// A view type past the table is reported; the buffer then has no elements.
bool known_view(raw_buffer::ViewType view)
{
	KV_ASSERT(view < raw_buffer::VT_COUNT, "Raw buffer view type %u is unknown", static_cast<unsigned>(view));
	return view < raw_buffer::VT_COUNT;
}

// Returns the slot released last, or appends a zeroed object when none is free: with 3 objects and
// slot 1 released, two calls give 1 and then 3. A reused slot still holds its former contents, so
// the caller has to overwrite it.
template <class T>
uint32_t take_slot(Array<T>& objects, Array<uint32_t>& unused)
{
	if (!unused.empty()) {
		uint32_t slot = unused.back();
		unused.pop_back();
		return slot;
	}
	// Zeroing by memset suits only plain records. Render targets own arrays that need an
	// allocator, which is why alloc adds them without this function.
	T zero;
	memset(static_cast<void*>(&zero), 0, sizeof(T));
	objects.push_back(zero);
	return objects.size() - 1;
}

// The low 24 bits are the index: 0x05000012 gives 0x12.
uint32_t handle_index(const RenderResource* r) { return r->render_resource_handle & 0xFFFFFF; }

void* allocate(Allocator& a, uint32_t size, uint32_t align) { return size ? a.allocate(size, align) : nullptr; }

// Constant and raw buffers are read in 16-byte elements, and the GPU binds
// them for shaders only on such a boundary (Vulkan's offset alignment of
// uniform and storage buffers); vertex and index buffers need 4 bytes.
constexpr uint32_t SHADER_BUFFER_ALIGNMENT = 16;

uint32_t index_bytes(uint32_t indices, IndexStream::Format format)
{
	return indices * (format == IndexStream::INDEX16 ? 2 : 4);
}

gnm::IndexSize index_size(IndexStream::Format format)
{
	return format == IndexStream::INDEX16 ? gnm::INDEX_SIZE_16 : gnm::INDEX_SIZE_32;
}

// Released numbers are reused before new ones are made, so next_dynamic_resource_idx is one past
// the highest number handed out so far, which is the size begin_frame needs. Vertex, index and raw
// buffers share the numbers. The flag keeps the entry apart from a plain slot.
uint32_t register_dynamic(GNMResourceContext& c)
{
	uint32_t index;
	if (!c.unused_dynamic_resources.empty()) {
		index = c.unused_dynamic_resources.back();
		c.unused_dynamic_resources.pop_back();
	} else {
		index = c.next_dynamic_resource_idx++;
	}
	return index | GNMResourceContext::DYNAMIC_BUFFER;
}

void unregister_dynamic(GNMResourceContext& c, uint32_t value)
{
	c.unused_dynamic_resources.push_back(value & 0x7FFFFFFF);
}

// Without data the memory is allocated but left unwritten. 100 vertices of stride 24 need 2400
// bytes; a size of 0 gives a null buffer.
void create_vertex_buffer(GNMVertexBuffer& vb, const VertexStream& stream, const uint8_t* data, Allocator& a)
{
	vb.size = stream.stride * stream.vertices;
	vb.buffer = allocate(a, vb.size, 4);
	if (data && vb.buffer)
		memcpy(vb.buffer, data, vb.size);
	vb.vertices = stream.vertices;
	vb.stride = stream.stride;
}

void create_index_buffer(GNMIndexBuffer& ib, const IndexStream& stream, const uint8_t* data, Allocator& a)
{
	ib.size = index_bytes(stream.indices, stream.format);
	ib.indices = stream.indices;
	ib.format = index_size(stream.format);
	ib.buffer = allocate(a, ib.size, 4);
	if (data && ib.buffer)
		memcpy(ib.buffer, data, ib.size);
}

void create_constant_buffer(GNMConstantBuffer& cb, const ShaderConstantBuffer& source, Allocator& a)
{
	cb.size = source.size;
	cb.buffer = allocate(a, cb.size, SHADER_BUFFER_ALIGNMENT);
}

void init_raw_descriptor(gnm::Buffer& buffer, void* memory, const RawBuffer& source)
{
	uint32_t elements = 0;
	gnm::DataFormat format = gnm::DATA_FORMAT_INVALID;
	if (known_view(source.view_type)) {
		// The division drops an incomplete last element: 40 bytes at a stride of 16 make 2
		// elements, and the last 8 bytes are outside the view.
		elements = source.size / view_stride[source.view_type];
		format = view_formats[source.view_type];
	}
	// The address is stored even for an unknown view, because release later reads it back from the
	// descriptor to free the memory.
	buffer.init_as_data_buffer(memory, format, elements);
	buffer.set_resource_memory_type(gnm::RESOURCE_MEMORY_TYPE_RO);
	buffer.set_num_elements(elements);
}

void create_raw_buffer(GNMRawBuffer& rb, const RawBuffer& source, const uint8_t* data, Allocator& a)
{
	void* memory = allocate(a, source.size, SHADER_BUFFER_ALIGNMENT);
	if (data && memory)
		memcpy(memory, data, source.size);
	init_raw_descriptor(rb.buffer, memory, source);
}

// Declarations come from compiled data: more than 16 channels, or a channel in
// a stream past 7, is reported and leaves a declaration without channels.
void create_vertex_declaration(GNMVertexDeclaration& decl, const VertexDeclaration& source)
{
	// The early returns rely on the zeroed n_channels; the real count is written only after the
	// channels are filled.
	memset(&decl, 0, sizeof(decl));
	KV_ASSERT(source.n_channels <= GNMVertexDeclaration::MAX_CHANNELS,
	          "Vertex declaration with %u channels, at most 16 are supported", source.n_channels);
	if (source.n_channels > GNMVertexDeclaration::MAX_CHANNELS)
		return;
	// All streams are checked before any channel is written, because the loop below uses the
	// stream number as an index into offsets.
	for (uint32_t i = 0; i < source.n_channels; ++i) {
		KV_ASSERT(source.channels[i].stream < GNMVertexDeclaration::MAX_STREAMS,
		          "Vertex declaration channel %u is in stream %u, streams go up to 7", i, source.channels[i].stream);
		if (source.channels[i].stream >= GNMVertexDeclaration::MAX_STREAMS)
			return;
	}
	// One running offset per stream packs its channels without padding, in the order of the
	// source. Two 12-byte channels in stream 0 followed by one in stream 1 get the offsets 0, 12
	// and 0.
	uint32_t offsets[GNMVertexDeclaration::MAX_STREAMS] = {};
	for (uint32_t i = 0; i < source.n_channels; ++i) {
		const VertexDeclaration::Channel& in = source.channels[i];
		GNMVertexDeclaration::Channel& out = decl.channels[i];
		out.stream = in.stream;
		out.offset = offsets[in.stream];
		out.format = gnm_resources::channel_type(in.type);
		out.kv_component = in.component;
		out.set = in.set;
		offsets[in.stream] += out.format.get_bytes_per_element();
	}
	decl.n_channels = source.n_channels;
}

void create_texture(GNMTexture& tex, const Texture& texture, const Vector<void*>* surfaces, Allocator& a)
{
	memset(&tex, 0, sizeof(tex));
	// A static texture's first surface is a finished descriptor, not pixels, so its bytes are
	// copied and nothing is allocated. release frees the descriptor's base address through the
	// garlic allocator, so the memory it names must come from there. tex.size stays 0.
	if (texture.format.validity == ImageFormat::STATIC) {
		bool has_surface = surfaces && !surfaces->empty() && (*surfaces)[0];
		KV_ASSERT_TEXT(has_surface, "surfaces && !surfaces->empty()",
		               "A static texture must come with its prepared descriptor as first surface");
		if (has_surface)
			memcpy(static_cast<void*>(&tex.texture), (*surfaces)[0], sizeof(gnm::Texture));
		return;
	}
	KV_ASSERT_TEXT(texture.format.validity == ImageFormat::UPDATABLE,
	               "texture->format.validity == ImageFormat::UPDATABLE", "Only STATIC & UPDATABLE textures supported ATM");
	if (texture.format.validity != ImageFormat::UPDATABLE)
		return;
	const ImageFormat& f = texture.format;
	// The linear tile mode makes the plain copy below possible. The surface must hold at least
	// tex.size bytes in this very layout, with all mip levels and the alignment the mode adds.
	gnm::SizeAlign sa = tex.texture.init_as_2d(f.width, f.height, f.mip_levels,
	                                           gnm_format::gnm_pixel_format(f.pixel_format, true),
	                                           gnm::TILE_MODE_DISPLAY_LINEAR_ALIGNED, gnm::NUM_FRAGMENTS_1);
	tex.size = sa.m_size;
	void* memory = allocate(a, sa.m_size, sa.m_align);
	tex.texture.set_base_address(memory);
	if (memory && surfaces && !surfaces->empty() && (*surfaces)[0])
		memcpy(memory, (*surfaces)[0], tex.size);
}

// The GPU copies `size` bytes of data into `buffer` in command order: carried
// inside the command buffer, or by one blocking DMA copy from data.
void gpu_copy(platform::gnmx::GfxContext& gfxc, void* buffer, const uint8_t* data, uint32_t size, bool needs_embedding)
{
	// An embedded copy carries the data itself, so the source may go away after the call.
	// Otherwise the GPU reads the source later, and it must stay unchanged until then.
	if (needs_embedding)
		gnm_resources::embed_and_copy(gfxc, buffer, data, size);
	else
		gfxc.copy_data(buffer, data, size, gnm::DMA_DATA_BLOCKING_ENABLE);
}

// A buffer whose allocation is too small moves to a new one, filled by the
// processor; otherwise the GPU copies the new data in command order.
void update_buffer(void*& buffer, uint32_t& size, uint32_t new_size, uint32_t align, const uint8_t* data, Allocator& a,
                   platform::gnmx::GfxContext& gfxc, bool needs_embedding)
{
	// size is the capacity and does not shrink here: a 1000-byte buffer updated with 600 bytes
	// keeps 1000, so 900 bytes still fit next time.
	if (size < new_size) {
		a.deallocate(buffer);
		size = new_size;
		buffer = allocate(a, new_size, align);
		if (data && buffer)
			memcpy(buffer, data, new_size);
	} else if (new_size != 0 && data) {
		gpu_copy(gfxc, buffer, data, new_size, needs_embedding);
	}
}

void update_raw_buffer(GNMRawBuffer& rb, const RawBuffer& source, const uint8_t* data, Allocator& a,
                       platform::gnmx::GfxContext& gfxc, bool needs_embedding)
{
	uint32_t new_size = source.size;
	void* memory = rb.buffer.get_base_address();
	if (rb.buffer.get_size() < new_size) {
		a.deallocate(memory);
		memory = allocate(a, new_size, SHADER_BUFFER_ALIGNMENT);
		if (memory && data)
			memcpy(memory, data, new_size);
		init_raw_descriptor(rb.buffer, memory, source);
	} else if (new_size != 0 && data) {
		gpu_copy(gfxc, memory, data, new_size, needs_embedding);
	}
	// Needed after an in-place copy, where the descriptor still has the former count: going from
	// 160 to 80 bytes at a stride of 16 lowers it from 10 to 5.
	if (known_view(source.view_type))
		rb.buffer.set_num_elements(new_size / view_stride[source.view_type]);
}

void update_texture(GNMTexture& tex, const Texture& texture, const Array<void*>* surfaces,
                    platform::gnmx::GfxContext& gfxc)
{
	bool updatable = texture.format.type == ImageFormat::IMAGE2D && texture.format.validity == ImageFormat::UPDATABLE;
	KV_ASSERT_TEXT(updatable,
	               "texture->format.type == ImageFormat::IMAGE2D && texture->format.validity == ImageFormat::UPDATABLE",
	               "Only 2D textures can be updated at the moment");
	bool same_size =
	    texture.format.width == tex.texture.get_width() && texture.format.height == tex.texture.get_height();
	KV_ASSERT_TEXT(same_size,
	               "texture->format.width == gnm_texture->texture.getWidth() && texture->format.height == "
	               "gnm_texture->texture.getHeight()",
	               "Not allowed to change resolution or bit-depth of texture when updating it");
	if (!updatable || !same_size || !surfaces || surfaces->empty() || !(*surfaces)[0])
		return;
	// The texture is not moved, and only the first surface is used. It is embedded in every case,
	// so the caller may free the surface once this returns; tex.size bytes are read from it, the
	// size found at creation.
	gnm_resources::embed_and_copy(gfxc, tex.texture.get_base_address(), (*surfaces)[0], tex.size);
}

// The entry of a handle in the table, or null for one past it.
uint32_t* lut_entry(Array<uint32_t>& lut, const RenderResource* r)
{
	uint32_t index = handle_index(r);
	return index < lut.size() ? &lut[index] : nullptr;
}

}  // namespace gnm_resource_management_internal

using namespace gnm_resource_management_internal;

// The arrays are built with the member allocator, so that member must be declared before them in
// the class: members are initialised in order of declaration, not in the order of this list.
GNMResourceContext::GNMResourceContext(Allocator& a)
    : allocator("GNMResourceContext", a, true),
      resource_lut(allocator),
      vertex_buffers(allocator),
      unused_vertex_buffers(allocator),
      index_buffers(allocator),
      unused_index_buffers(allocator),
      constant_buffers(allocator),
      unused_constant_buffers(allocator),
      raw_buffers(allocator),
      unused_raw_buffers(allocator),
      vertex_declarations(allocator),
      unused_vertex_declarations(allocator),
      shaders(allocator),
      unused_shaders(allocator),
      textures(allocator),
      unused_textures(allocator),
      render_targets(allocator),
      unused_render_targets(allocator),
      display_buffers(allocator),
      back_buffer_flip(0),
      present_count(0),
      unused_dynamic_resources(allocator),
      next_dynamic_resource_idx(0)
{
}

// Must run before update_dynamic is used on this accessor. The table is copied, so allocations and
// releases made in the context afterwards do not show in the accessor's table until the next call.
void GNMResourceAccessor::begin_frame(GNMResourceContext& c)
{
	resource_lut = c.resource_lut;
	dynamic_buffers.resize(c.next_dynamic_resource_idx);
	// The previous pointers are wiped, so a dynamic buffer that gets no update after this call is
	// null and empty.
	if (!dynamic_buffers.empty())
		memset(static_cast<void*>(dynamic_buffers.begin()), 0, sizeof(GNMDynamicBuffer) * dynamic_buffers.size());
	context = &c;
}

// data is raw bytes for buffers but a vector of surface pointers for textures; the other types
// ignore it. An index must be released before it is allocated again, as the entry is simply
// overwritten and the former slot could no longer be found.
void gnm_resources::alloc(GNMResourceContext& c, const RenderResource* resource, uint8_t* data)
{
	uint32_t index = handle_index(resource);
	// New entries are marked at once, so indices skipped on the way count as unallocated. Index 10
	// in a table of 4 grows it to 11 and marks entries 4 to 10.
	if (c.resource_lut.size() <= index) {
		uint32_t old = c.resource_lut.size();
		c.resource_lut.resize(index + 1);
		for (uint32_t i = old; i <= index; ++i)
			c.resource_lut[i] = GNMResourceContext::NOT_INITIALIZED;
	}
	// Taken after the resize, which may move the table. The code below does not grow it, so the
	// reference holds to the end.
	uint32_t& entry = c.resource_lut[index];
	Allocator& garlic = *gnm_memory::garlic_allocator();
	Allocator& onion = *gnm_memory::onion_allocator();
	switch (resource->type) {
	case RenderResource::TEXTURE: {
		entry = take_slot(c.textures, c.unused_textures);
		create_texture(c.textures[entry], *static_cast<const Texture*>(resource),
		               reinterpret_cast<const Vector<void*>*>(data), garlic);
		break;
	}
	case RenderResource::RENDER_TARGET:
	case RenderResource::DEPENDENT_RENDER_TARGET: {
		if (!c.unused_render_targets.empty()) {
			entry = c.unused_render_targets.back();
			c.unused_render_targets.pop_back();
		} else {
			c.render_targets.push_back(GNMRenderTarget(c.allocator));
			entry = c.render_targets.size() - 1;
		}
		create_render_target(&c.render_targets[entry], static_cast<const RenderTarget*>(resource), garlic);
		break;
	}
	case RenderResource::BACK_BUFFER_WRAPPER:
		create_display_buffers(&c.display_buffers, static_cast<const BackBufferWrapper*>(resource), garlic);
		// There is one set of display buffers, found by handle type, so 0 is no slot here but just
		// marks the resource as allocated.
		entry = 0;
		break;
	case RenderResource::CONSTANT_BUFFER:
		entry = take_slot(c.constant_buffers, c.unused_constant_buffers);
		create_constant_buffer(c.constant_buffers[entry], *static_cast<const ShaderConstantBuffer*>(resource), onion);
		break;
	case RenderResource::VERTEX_STREAM: {
		const VertexStream& vs = *static_cast<const VertexStream*>(resource);
		// The data passed at allocation is not used for a dynamic stream; it has no contents until
		// update_dynamic gives it a pointer.
		if (vs.validity == geometry::DYNAMIC) {
			entry = register_dynamic(c);
		} else {
			entry = take_slot(c.vertex_buffers, c.unused_vertex_buffers);
			create_vertex_buffer(c.vertex_buffers[entry], vs, data, garlic);
		}
		break;
	}
	case RenderResource::INDEX_STREAM: {
		const IndexStream& is = *static_cast<const IndexStream*>(resource);
		if (is.validity == geometry::DYNAMIC) {
			entry = register_dynamic(c);
		} else {
			entry = take_slot(c.index_buffers, c.unused_index_buffers);
			create_index_buffer(c.index_buffers[entry], is, data, garlic);
		}
		break;
	}
	case RenderResource::RAW_BUFFER: {
		const RawBuffer& rb = *static_cast<const RawBuffer*>(resource);
		if (rb.validity == raw_buffer::DYNAMIC) {
			entry = register_dynamic(c);
		} else {
			entry = take_slot(c.raw_buffers, c.unused_raw_buffers);
			create_raw_buffer(c.raw_buffers[entry], rb, data, garlic);
		}
		break;
	}
	case RenderResource::VERTEX_DECLARATION:
		entry = take_slot(c.vertex_declarations, c.unused_vertex_declarations);
		create_vertex_declaration(c.vertex_declarations[entry], *static_cast<const VertexDeclaration*>(resource));
		break;
	case RenderResource::SHADER: {
		entry = take_slot(c.shaders, c.unused_shaders);
		GNMShader* shader = c.allocator.make_new<GNMShader>(c.allocator);
		initialize_shader(shader, static_cast<const Shader*>(resource)->shader_data(), garlic);
		c.shaders[entry] = shader;
		break;
	}
	default: break;
	}
}

// Resources without an entry are passed over silently, as are dynamic ones, whose contents go
// through update_dynamic.
void gnm_resources::update(GNMResourceContext& c, const RenderResource* resource, uint8_t* data,
                           platform::gnmx::GfxContext& gfxc, bool needs_embedding)
{
	uint32_t* entry = lut_entry(c.resource_lut, resource);
	if (!entry || *entry == GNMResourceContext::NOT_INITIALIZED || (*entry & GNMResourceContext::DYNAMIC_BUFFER))
		return;
	uint32_t slot = *entry;
	Allocator& garlic = *gnm_memory::garlic_allocator();
	switch (resource->type) {
	case RenderResource::TEXTURE:
		update_texture(c.textures[slot], *static_cast<const Texture*>(resource),
		               reinterpret_cast<const Array<void*>*>(data), gfxc);
		break;
	case RenderResource::CONSTANT_BUFFER: {
		GNMConstantBuffer& cb = c.constant_buffers[slot];
		uint32_t new_size = static_cast<const ShaderConstantBuffer*>(resource)->size;
		// Not embedded, whatever the caller asked for: when the new size fits, data must stay
		// readable until the GPU has made the copy. The memory comes from the onion heap, as in
		// alloc and release.
		update_buffer(cb.buffer, cb.size, new_size, SHADER_BUFFER_ALIGNMENT, data, *gnm_memory::onion_allocator(), gfxc, false);
		break;
	}
	case RenderResource::VERTEX_STREAM: {
		const VertexStream& vs = *static_cast<const VertexStream*>(resource);
		GNMVertexBuffer& vb = c.vertex_buffers[slot];
		vb.vertices = vs.vertices;
		vb.stride = vs.stride;
		update_buffer(vb.buffer, vb.size, vs.stride * vs.vertices, 4, data, garlic, gfxc, needs_embedding);
		break;
	}
	case RenderResource::INDEX_STREAM: {
		const IndexStream& is = *static_cast<const IndexStream*>(resource);
		GNMIndexBuffer& ib = c.index_buffers[slot];
		ib.indices = is.indices;
		ib.format = index_size(is.format);
		update_buffer(ib.buffer, ib.size, index_bytes(is.indices, is.format), 4, data, garlic, gfxc, needs_embedding);
		break;
	}
	case RenderResource::RAW_BUFFER:
		update_raw_buffer(c.raw_buffers[slot], *static_cast<const RawBuffer*>(resource), data, garlic, gfxc,
		                  needs_embedding);
		break;
	case RenderResource::VERTEX_DECLARATION: KV_ERROR("not implemented"); break;
	default: break;
	}
}

// Stores the pointer and does not copy, so data must stay valid until the GPU has finished with
// the commands that use it. For a dynamic resource the record lives in the accessor, and the
// objects of the context are not touched.
void gnm_resources::update_dynamic(GNMResourceAccessor& accessor, const RenderResource* resource, uint8_t* data)
{
	// A resource whose allocation has not reached the device has no entry yet:
	// reported, and nothing is written.
	uint32_t* entry = lut_entry(accessor.resource_lut, resource);
	bool known = entry && *entry != GNMResourceContext::NOT_INITIALIZED &&
	             (!(*entry & GNMResourceContext::DYNAMIC_BUFFER) ||
	              (*entry & 0x7FFFFFFF) < accessor.dynamic_buffers.size());
	if (!known && (resource->type == RenderResource::VERTEX_STREAM || resource->type == RenderResource::INDEX_STREAM ||
	               resource->type == RenderResource::RAW_BUFFER)) {
		KV_ERROR("Dynamic update of render resource %08x, which has no device object",
		         resource->render_resource_handle);
		return;
	}
	GNMResourceContext& c = *accessor.context;
	bool dynamic = known && (*entry & GNMResourceContext::DYNAMIC_BUFFER);
	// Slot 0 for an unknown resource is never used: the types that get past the return above only
	// report an error below.
	uint32_t slot = known ? (*entry & 0x7FFFFFFF) : 0;
	switch (resource->type) {
	case RenderResource::VERTEX_STREAM: {
		const VertexStream& vs = *static_cast<const VertexStream*>(resource);
		GNMVertexBuffer& vb = dynamic ? accessor.dynamic_buffers[slot].vertex_buffer : c.vertex_buffers[slot];
		vb.size = vs.stride * vs.vertices;
		vb.vertices = vs.vertices;
		vb.stride = vs.stride;
		vb.buffer = data;
		break;
	}
	case RenderResource::INDEX_STREAM: {
		const IndexStream& is = *static_cast<const IndexStream*>(resource);
		GNMIndexBuffer& ib = dynamic ? accessor.dynamic_buffers[slot].index_buffer : c.index_buffers[slot];
		ib.indices = is.indices;
		ib.format = index_size(is.format);
		ib.size = index_bytes(is.indices, is.format);
		ib.buffer = data;
		break;
	}
	case RenderResource::RAW_BUFFER: {
		GNMRawBuffer& rb = dynamic ? accessor.dynamic_buffers[slot].raw_buffer : c.raw_buffers[slot];
		init_raw_descriptor(rb.buffer, data, *static_cast<const RawBuffer*>(resource));
		break;
	}
	case RenderResource::TEXTURE: KV_ERROR("Dyanmic Texture Updates not implemented"); break;
	default: KV_ERROR("Not Implemented"); break;
	}
}

// Memory goes back to the heap at once, so the GPU must be done with the resource before this is
// called. Only the handle and the type are read from it, and they have to match those given to
// alloc.
void gnm_resources::release(GNMResourceContext& c, const RenderResource* resource)
{
	uint32_t* entry = lut_entry(c.resource_lut, resource);
	KV_ASSERT(entry != nullptr, "Release of render resource %08x, whose index was never allocated",
	          resource->render_resource_handle);
	// A second release of the same resource stops here, which keeps its slot from entering the
	// unused list twice.
	if (!entry || *entry == GNMResourceContext::NOT_INITIALIZED)
		return;
	uint32_t slot = *entry;
	*entry = GNMResourceContext::NOT_INITIALIZED;
	// A dynamic resource owns nothing but its number; its memory stays with whoever passed it to
	// update_dynamic.
	if (slot & GNMResourceContext::DYNAMIC_BUFFER) {
		unregister_dynamic(c, slot);
		return;
	}
	Allocator& garlic = *gnm_memory::garlic_allocator();
	switch (resource->type) {
	case RenderResource::TEXTURE:
		garlic.deallocate(c.textures[slot].texture.get_base_address());
		c.unused_textures.push_back(slot);
		break;
	case RenderResource::RENDER_TARGET:
	case RenderResource::DEPENDENT_RENDER_TARGET:
		delete_render_target(c.render_targets[slot], garlic);
		c.unused_render_targets.push_back(slot);
		break;
	case RenderResource::BACK_BUFFER_WRAPPER: delete_display_buffers(c.display_buffers, garlic); break;
	case RenderResource::CONSTANT_BUFFER:
		gnm_memory::onion_allocator()->deallocate(c.constant_buffers[slot].buffer);
		c.unused_constant_buffers.push_back(slot);
		break;
	case RenderResource::VERTEX_STREAM:
		garlic.deallocate(c.vertex_buffers[slot].buffer);
		c.unused_vertex_buffers.push_back(slot);
		break;
	case RenderResource::INDEX_STREAM:
		garlic.deallocate(c.index_buffers[slot].buffer);
		c.unused_index_buffers.push_back(slot);
		break;
	case RenderResource::RAW_BUFFER:
		garlic.deallocate(c.raw_buffers[slot].buffer.get_base_address());
		c.unused_raw_buffers.push_back(slot);
		break;
	case RenderResource::VERTEX_DECLARATION: c.unused_vertex_declarations.push_back(slot); break;
	case RenderResource::SHADER:
		// delete_shader needs the object, so it goes before the delete; the null then keeps the
		// free slot from pointing at a deleted shader.
		delete_shader(c.shaders[slot], garlic);
		c.allocator.make_delete(c.shaders[slot]);
		c.shaders[slot] = nullptr;
		c.unused_shaders.push_back(slot);
		break;
	default: break;
	}
}

void gnm_resources::dispatch(GNMResourceContext& c, RenderResourceContext* rrc)
{
	Profile p("gnm_resources::dispatch");
	using RRC = RenderResourceContext;
	RenderPackageStream& rps = rrc->render_package_stream();
	// Reading starts from the first message. Order matters: a release and a new allocation of the
	// same index work out only when handled in the sequence in which they were written.
	rps.reset_read_head();
	RenderPackageStream::MessageHeader* header;
	void* payload;
	while (rps.get_message(&header, &payload)) {
		switch (header->type) {
		case RRC::ALLOC_VERTEX_BUFFER: {
			auto* m = static_cast<RRC::VertexBuffer*>(payload);
			alloc(c, &m->vs, static_cast<uint8_t*>(m->data));
			break;
		}
		case RRC::ALLOC_INDEX_BUFFER: {
			auto* m = static_cast<RRC::IndexBuffer*>(payload);
			alloc(c, &m->is, static_cast<uint8_t*>(m->data));
			break;
		}
		case RRC::ALLOC_RAW_BUFFER: {
			auto* m = static_cast<RRC::RawBufferRes*>(payload);
			alloc(c, &m->rb, static_cast<uint8_t*>(m->data));
			break;
		}
		case RRC::ALLOC_VERTEX_DECLARATION:
		case RRC::ALLOC_RENDER_TARGET:
		case RRC::ALLOC_CONSTANT_BUFFER: alloc(c, static_cast<RenderResource*>(payload), nullptr); break;
		case RRC::ALLOC_SHADER: alloc(c, static_cast<RRC::ShaderRes*>(payload)->shader, nullptr); break;
		case RRC::ALLOC_TEXTURE: {
			auto* m = static_cast<RRC::TextureImageRes*>(payload);
			if (m->n_surfaces == 0) {
				alloc(c, &m->texture, nullptr);
				break;
			}
			// The list lives only for this call, which is enough because create_texture copies
			// what it needs and keeps no pointer to it.
			TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
			Vector<void*> surfaces(ta);
			surfaces.resize(m->n_surfaces);
			for (unsigned i = 0; i < m->n_surfaces; ++i)
				surfaces[i] = const_cast<void*>(RRC::surface(m, i));
			alloc(c, &m->texture, reinterpret_cast<uint8_t*>(&surfaces));
			break;
		}
		case RRC::DEALLOC_VERTEX_BUFFER:
		case RRC::DEALLOC_VERTEX_DECLARATION:
		case RRC::DEALLOC_INDEX_BUFFER:
		case RRC::DEALLOC_SHADER:
		case RRC::DEALLOC_RENDER_TARGET:
		case RRC::DEALLOC_TEXTURE:
		case RRC::DEALLOC_RAW_BUFFER:
		case RRC::DEALLOC_CONSTANT_BUFFER: release(c, static_cast<RenderResource*>(payload)); break;
		default: break;
		}
	}
}

// The data is embedded in whole words: the last piece's padding is zeroed,
// never read from behind the source.
void gnm_resources::embed_and_copy(platform::gnmx::GfxContext& gfxc, void* dest, const void* src, uint32_t size)
{
	uint8_t* d = static_cast<uint8_t*>(dest);
	const uint8_t* s = static_cast<const uint8_t*>(src);
	while (size > 0) {
		// Large data is split into pieces of at most MAX_EMBED_PER_PACKET bytes. A 10-byte piece
		// takes (10 + 3) / 4 = 3 words, or 12 bytes, of which the last 2 are zeroed.
		uint32_t chunk = size < MAX_EMBED_PER_PACKET ? size : MAX_EMBED_PER_PACKET;
		uint32_t words = (chunk + 3) / 4;
		void* embedded = gfxc.embed_data(nullptr, words, platform::gnmx::EMBEDDED_DATA_ALIGN_4);
		if (!embedded)
			return;
		memcpy(embedded, s, chunk);
		memset(static_cast<uint8_t*>(embedded) + chunk, 0, words * 4 - chunk);
		// The copy covers chunk bytes, not the rounded words, so memory behind the destination is
		// left alone.
		gfxc.copy_data(d, embedded, chunk, gnm::DMA_DATA_BLOCKING_ENABLE);
		d += chunk;
		s += chunk;
		size -= chunk;
	}
}

// Looks the format up in a bit mask: 0x100408 has bits 3, 10 and 20 set, so of the values up to
// PF_DEPTH16 only those answer true, while 4, for example, answers false. The comparison has to
// come first, as it bounds the shift.
bool gnm_resources::is_depth_stencil_target(uint32_t pixel_format)
{
	return pixel_format <= ImageFormat::PF_DEPTH16 && ((0x100408u >> pixel_format) & 1);
}

}  // namespace kelvaron
