#pragma once
// The only way to create and destroy the device objects of render resources.
// alloc gives a descriptor its handle at once and records an ALLOC_ package
// with a copy of what the device needs; dealloc records a DEALLOC_ package.
//
// Life of a context: the device makes it; one thread at a time records into it;
// write_protect(true) hands it to the render thread, where the device applies
// its packages in order; write_protect(false) hands it back; the device
// destroys it, and only then do the handles of its deallocations return to the
// handle allocator, after the device has destroyed their objects.
//
// Vertex and index data, surface data and Shader objects are not copied: they
// must stay valid until the device has processed the package.

#include "engine/renderer/device/render_package_stream.h"
#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/raw_buffer.h"
#include "engine/renderer/resources/render_resource_allocator.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/thread/event.h"

namespace kelvaron {

class RenderDevice;
class RenderResourceHandleAllocator;
class Shader;

class RenderResourceContext {
public:
	struct Allocators {
		Allocator& allocator;           // general memory; owns the package stream
		Allocator& resource_allocator;  // memory whose life ends with the context
		Allocator& garlic_allocator;    // the two GPU-visible pools of the platform
		Allocator& onion_allocator;
	};

	// Package types; the odd ones are exactly the deallocations.
	enum : unsigned {
		ALLOC_VERTEX_BUFFER = 0,
		DEALLOC_VERTEX_BUFFER = 1,
		ALLOC_VERTEX_DECLARATION = 2,
		DEALLOC_VERTEX_DECLARATION = 3,
		ALLOC_INDEX_BUFFER = 4,
		DEALLOC_INDEX_BUFFER = 5,
		ALLOC_SHADER = 6,
		DEALLOC_SHADER = 7,
		ALLOC_RENDER_TARGET = 8,
		DEALLOC_RENDER_TARGET = 9,
		ALLOC_TEXTURE = 10,
		DEALLOC_TEXTURE = 11,
		ALLOC_RAW_BUFFER = 12,
		DEALLOC_RAW_BUFFER = 13,
		ALLOC_CONSTANT_BUFFER = 14,
		DEALLOC_CONSTANT_BUFFER = 15,
	};

	// Payloads of the allocations; every deallocation carries the resource's
	// RenderResource {type, handle}. ALLOC_RENDER_TARGET carries a copy of the
	// RenderTarget, or of the DependentRenderTarget, by the target's type.
	struct VertexBuffer {
		VertexStream vs;
		void* data;
	};
	struct VertexDeclRes {
		VertexDeclaration vd;
	};
	struct IndexBuffer {
		IndexStream is;
		void* data;
	};
	struct ShaderRes {
		Shader* shader;
	};
	// Followed at surface_offset (48) by n_surfaces surface pointers; the payload
	// is only 4-aligned, so read them with surface().
	struct TextureImageRes {
		Texture texture;
		unsigned n_surfaces;
		unsigned surface_offset;
	};
	struct RawBufferRes {
		RawBuffer rb;
		void* data;  // the first byte of the buffer's data, null without
	};
	struct ConstantBufferRes {
		ShaderConstantBuffer buffer;
	};

	static const void* surface(const TextureImageRes* res, unsigned i);

	RenderResourceContext(Allocators& allocators, RenderResourceHandleAllocator& handle_allocator,
	                      RenderDevice* device);
	~RenderResourceContext();

	// Waits until changes are allowed, then records by the resource's type. A
	// TEXTURE must be a TextureImage. Back buffers, batch infos and unknown
	// types get no handle and record nothing.
	void alloc(RenderResource* resource);
	// Waits until changes are allowed and records the deallocation (nothing for
	// back buffers, batch infos and unknown types); the handle is then
	// NOT_INITIALIZED in every case.
	void dealloc(RenderResource* resource);

	// Give the descriptor its handle and record; they do not wait.
	void alloc_vertex_stream(VertexStream* vs);
	void alloc_index_stream(IndexStream* is);
	void alloc_vertex_declaration(VertexDeclaration* vd);
	void alloc_raw_buffer(RawBuffer* rb);
	void alloc_constant_buffer(ShaderConstantBuffer* cb);
	void alloc_texture_image(TextureImage* texture);
	void alloc_shader(Shader* shader);
	// Registers the target with the device (sizing a dependent target) before
	// it gets a handle, whose type byte is RENDER_TARGET for every kind.
	void alloc_render_target(RenderTarget* target);
	void dealloc_render_target(RenderTarget* target);

	// True blocks alloc, dealloc and reset until false is given.
	void write_protect(bool protect);
	void wait();
	// True when changes are allowed within `timeout` milliseconds.
	bool wait(unsigned timeout);
	// Waits, returns the handles of the recorded deallocations, empties the
	// stream and frees what the resource allocator still holds.
	void reset();

	Allocator& garlic_allocator() { return _garlic_allocator; }
	Allocator& onion_allocator() { return _onion_allocator; }
	Allocator& resource_allocator() { return _resource_allocator; }
	RenderPackageStream& render_package_stream() { return _rps; }

	RenderResourceContext(const RenderResourceContext&) = delete;
	RenderResourceContext& operator=(const RenderResourceContext&) = delete;

private:
	void record_dealloc(unsigned type, RenderResource* resource);

	RenderResourceHandleAllocator& _handle_allocator;
	Event _allow_changes;
	RenderResourceAllocator _resource_allocator;
	Allocator& _garlic_allocator;
	Allocator& _onion_allocator;
	RenderPackageStream _rps;
	RenderDevice* _device;
};

}  // namespace kelvaron
