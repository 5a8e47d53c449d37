/*
 * Turns requests to create and destroy device objects into messages in a package stream. alloc and
 * dealloc first wait on the event _allow_changes, then pick the message by the resource's type; an
 * allocation also takes a handle from the shared handle allocator and writes it into the
 * descriptor. write_protect closes and opens that event, which keeps the stream unchanged while it
 * is read. reset goes through the recorded messages once more to give back the handles of the
 * deallocations, then empties the stream so that the context can record anew.
 */
#include "engine/renderer/resources/render_resource_context.h"

#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_handle_allocator.h"
#include "engine/renderer/resources/shader.h"
#include "foundation/profiler/profile.h"


namespace kelvaron {

namespace render_resource_context_internal {

constexpr unsigned INITIAL_STREAM_SIZE = 10240;

}  // namespace render_resource_context_internal

using namespace render_resource_context_internal;

const void* RenderResourceContext::surface(const TextureImageRes* res, unsigned i)
{
	// The offset counts bytes from the start of the payload: with surface_offset 48 and 8-byte
	// pointers, surface 2 is read at byte 64.
	return RenderPackageStream::read_pointer(reinterpret_cast<const char*>(res) + res->surface_offset +
	                                         sizeof(void*) * i);
}

RenderResourceContext::RenderResourceContext(Allocators& allocators, RenderResourceHandleAllocator& handle_allocator,
                                             RenderDevice* device)
    : _handle_allocator(handle_allocator),
      _allow_changes(true, true, "render_resource_context.cpp"),
      _resource_allocator(allocators.resource_allocator),
      _garlic_allocator(allocators.garlic_allocator),
      _onion_allocator(allocators.onion_allocator),
      _rps(allocators.allocator, INITIAL_STREAM_SIZE),
      _device(device)
{
}

RenderResourceContext::~RenderResourceContext() { reset(); }

void RenderResourceContext::alloc(RenderResource* resource)
{
	wait();
	switch (resource->type) {
	case RenderResource::TEXTURE:
		alloc_texture_image(static_cast<TextureImage*>(resource));
		break;
	case RenderResource::RENDER_TARGET:
	case RenderResource::DEPENDENT_RENDER_TARGET:
		alloc_render_target(static_cast<RenderTarget*>(resource));
		break;
	case RenderResource::CONSTANT_BUFFER:
		alloc_constant_buffer(static_cast<ShaderConstantBuffer*>(resource));
		break;
	case RenderResource::VERTEX_STREAM:
		alloc_vertex_stream(static_cast<VertexStream*>(resource));
		break;
	case RenderResource::INDEX_STREAM:
		alloc_index_stream(static_cast<IndexStream*>(resource));
		break;
	case RenderResource::RAW_BUFFER:
		alloc_raw_buffer(static_cast<RawBuffer*>(resource));
		break;
	case RenderResource::VERTEX_DECLARATION:
		alloc_vertex_declaration(static_cast<VertexDeclaration*>(resource));
		break;
	case RenderResource::SHADER:
		alloc_shader(static_cast<Shader*>(resource));
		break;
	default:
		break;
	}
}

void RenderResourceContext::alloc_vertex_stream(VertexStream* vs)
{
	// The handle is assigned before the descriptor is copied, so that the message carries it;
	// copied first, the descriptor would reach the device as NOT_INITIALIZED. The other alloc_
	// functions keep the same order.
	vs->render_resource_handle = _handle_allocator.new_handle(vs->type);
	VertexBuffer* p;
	_rps.alloc_message(ALLOC_VERTEX_BUFFER, &p);
	RenderPackageStream::copy_into(p->vs, *vs);
	p->data = vs->data();
}

void RenderResourceContext::alloc_index_stream(IndexStream* is)
{
	is->render_resource_handle = _handle_allocator.new_handle(is->type);
	IndexBuffer* p;
	_rps.alloc_message(ALLOC_INDEX_BUFFER, &p);
	RenderPackageStream::copy_into(p->is, *is);
	p->data = is->data();
}

void RenderResourceContext::alloc_vertex_declaration(VertexDeclaration* vd)
{
	vd->render_resource_handle = _handle_allocator.new_handle(vd->type);
	VertexDeclRes* p;
	_rps.alloc_message(ALLOC_VERTEX_DECLARATION, &p);
	RenderPackageStream::copy_into(p->vd, *vd);
}

void RenderResourceContext::alloc_raw_buffer(RawBuffer* rb)
{
	rb->render_resource_handle = _handle_allocator.new_handle(rb->type);
	RawBufferRes* p;
	_rps.alloc_message(ALLOC_RAW_BUFFER, &p);
	RenderPackageStream::copy_into(p->rb, *rb);
	// buffer_data must have been assigned by now, to null if there is no data: the RawBuffer
	// constructor does not set it.
	p->data = rb->buffer_data ? rb->buffer_data->begin() : nullptr;
}

void RenderResourceContext::alloc_constant_buffer(ShaderConstantBuffer* cb)
{
	cb->render_resource_handle = _handle_allocator.new_handle(cb->type);
	ConstantBufferRes* p;
	_rps.alloc_message(ALLOC_CONSTANT_BUFFER, &p);
	RenderPackageStream::copy_into(p->buffer, *cb);
}

void RenderResourceContext::alloc_texture_image(TextureImage* texture)
{
	texture->render_resource_handle = _handle_allocator.new_handle(texture->type);
	unsigned n = texture->surfaces.size();
	unsigned size = sizeof(TextureImageRes), surface_offset = 0;
	// Makes room for the surface pointers in the same message, behind the fixed part: six 8-byte
	// pointers at offset 48 take bytes 48 to 95.
	RenderPackageStream::calc_size_and_offset<void*>(&size, &surface_offset, n, alignof(void*));
	TextureImageRes* p;
	_rps.alloc_message(ALLOC_TEXTURE, &p, size);
	// The cast limits the copy to the Texture part. The surface list is a container with memory of
	// its own, so its pointers are copied separately below.
	RenderPackageStream::copy_into(p->texture, static_cast<const Texture&>(*texture));
	p->n_surfaces = n;
	p->surface_offset = surface_offset;
	if (n)
		memcpy(reinterpret_cast<char*>(p) + surface_offset, texture->surfaces.begin(), sizeof(void*) * n);
}

void RenderResourceContext::alloc_shader(Shader* shader)
{
	shader->render_resource_handle = _handle_allocator.new_handle(shader->type);
	ShaderRes* p;
	_rps.alloc_message(ALLOC_SHADER, &p);
	p->shader = shader;
}

void RenderResourceContext::alloc_render_target(RenderTarget* target)
{
	// Registering can change the size of a dependent target, so it has to come before the copy
	// into the message.
	_device->register_render_target(target);
	// A dependent target with index 5 gets 0x01000005 too; its own type field, copied with it,
	// still tells the reader which payload follows.
	target->render_resource_handle = _handle_allocator.new_handle(RenderResource::RENDER_TARGET);
	if (target->type == RenderResource::DEPENDENT_RENDER_TARGET) {
		DependentRenderTarget* p;
		_rps.alloc_message(ALLOC_RENDER_TARGET, &p);
		RenderPackageStream::copy_into(*p, *static_cast<DependentRenderTarget*>(target));
	} else {
		RenderTarget* p;
		_rps.alloc_message(ALLOC_RENDER_TARGET, &p);
		RenderPackageStream::copy_into(*p, *target);
	}
}

void RenderResourceContext::dealloc(RenderResource* resource)
{
	wait();
	switch (resource->type) {
	case RenderResource::TEXTURE:
		record_dealloc(DEALLOC_TEXTURE, resource);
		break;
	case RenderResource::RENDER_TARGET:
	case RenderResource::DEPENDENT_RENDER_TARGET:
		dealloc_render_target(static_cast<RenderTarget*>(resource));
		break;
	case RenderResource::CONSTANT_BUFFER:
		record_dealloc(DEALLOC_CONSTANT_BUFFER, resource);
		break;
	case RenderResource::VERTEX_STREAM:
		record_dealloc(DEALLOC_VERTEX_BUFFER, resource);
		break;
	case RenderResource::INDEX_STREAM:
		record_dealloc(DEALLOC_INDEX_BUFFER, resource);
		break;
	case RenderResource::RAW_BUFFER:
		record_dealloc(DEALLOC_RAW_BUFFER, resource);
		break;
	case RenderResource::VERTEX_DECLARATION:
		record_dealloc(DEALLOC_VERTEX_DECLARATION, resource);
		break;
	case RenderResource::SHADER:
		record_dealloc(DEALLOC_SHADER, resource);
		break;
	default:
		break;
	}
	// Cleared only after the message is recorded, because record_dealloc reads the handle. The
	// index is not free for reuse yet; that happens in reset.
	resource->render_resource_handle = RenderResource::NOT_INITIALIZED;
}

void RenderResourceContext::dealloc_render_target(RenderTarget* target)
{
	_device->unregister_render_target(target);
	record_dealloc(DEALLOC_RENDER_TARGET, target);
}

void RenderResourceContext::record_dealloc(unsigned type, RenderResource* resource)
{
	// The message holds the type and handle by value and no pointer to the descriptor, so reading
	// it later does not need the descriptor to exist.
	RenderResource r(resource->type, resource->render_resource_handle);
	_rps.post_message(type, &r);
}

void RenderResourceContext::write_protect(bool protect)
{
	// The event is a gate and not a lock: threads that pass wait() together are not kept apart, so
	// callers must see to it that one thread records at a time.
	if (protect)
		_allow_changes.reset();
	else
		_allow_changes.set();
}

void RenderResourceContext::wait()
{
	Profile profile("RenderResourceContext::wait");
	_allow_changes.wait();
}

bool RenderResourceContext::wait(unsigned timeout) { return _allow_changes.wait(timeout); }

void RenderResourceContext::reset()
{
	// The destructor comes through here as well, so destroying a context that is still
	// write-protected blocks until the protection is lifted.
	wait();
	RenderPackageStream::MessageHeader* header;
	void* data;
	// Reading the stream moves its read head, so it goes back to the start; otherwise messages
	// that were already read would be missed and their handles never returned.
	_rps.reset_read_head();
	while (_rps.get_message(&header, &data)) {
		// Type 9 passes and type 8 does not. The upper bound of 15 excludes other message types
		// put in through render_package_stream(), whose data need not start with a RenderResource.
		bool deallocation = (header->type & 1) != 0 && header->type <= DEALLOC_CONSTANT_BUFFER;
		if (deallocation)
			_handle_allocator.release_handle(static_cast<RenderResource*>(data)->render_resource_handle);
	}
	_rps.reset_read_head();
	_rps.reset_write_head();
	_resource_allocator.reset();
}

}  // namespace kelvaron
