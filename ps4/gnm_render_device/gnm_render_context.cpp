#include "ps4/gnm_render_device/gnm_render_context.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

void init_context(GNMRenderContext* context, uint32_t context_id)
{
	memset(static_cast<void*>(context), 0, sizeof(GNMRenderContext));
	context->scissor_rect = RenderContext::ScissorRect{0.0f, 0.0f, 1.0f, 1.0f};
	context->context_id = context_id;
}

namespace gnm_render_context_internal {

uint8_t* at(void* payload, uint32_t offset) { return static_cast<uint8_t*>(payload) + offset; }

}  // namespace gnm_render_context_internal

using namespace gnm_render_context_internal;

void gnm_render_context::dispatch_resource_updates(platform::gnmx::GfxContext* gfxc, GNMRenderContext& ctx,
                                                   uint32_t n, const RenderContext::Command* commands)
{
	GNMResourceAccessor& accessor = *ctx.resources;
	GNMResourceContext& context = *accessor.context;
	for (uint32_t i = 0; i < n; ++i) {
		const RenderContext::Command& command = commands[i];
		RenderPackageSubStream stream(*command.rps, command.offset, command.size);
		RenderPackageStream::MessageHeader* header;
		void* payload;
		while (stream.get_message(&header, &payload)) {
			const RenderResource* resource = static_cast<const RenderResource*>(payload);
			bool to_gpu = gfxc != nullptr;
			switch (header->type) {
			case RenderContext::UPDATE_VERTEX_BUFFER:
				if (to_gpu)
					gnm_resources::update(context, resource,
					                      static_cast<uint8_t*>(static_cast<RenderContext::VertexBufferUpdate*>(payload)->data),
					                      *gfxc, true);
				break;
			case RenderContext::UPDATE_INDEX_BUFFER:
				if (to_gpu)
					gnm_resources::update(context, resource,
					                      static_cast<uint8_t*>(static_cast<RenderContext::IndexBufferUpdate*>(payload)->data),
					                      *gfxc, true);
				break;
			case RenderContext::UPDATE_VERTEX_DECLARATION:
				if (to_gpu)
					gnm_resources::update(context, resource, nullptr, *gfxc, false);
				break;
			case RenderContext::UPDATE_TEXTURE: {
				if (!to_gpu)
					break;
				auto* m = static_cast<RenderContext::TextureImageUpdate*>(payload);
				TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
				Array<void*> surfaces(ta);
				surfaces.resize(m->n_surfaces);
				for (unsigned s = 0; s < m->n_surfaces; ++s)
					surfaces[s] = const_cast<void*>(RenderContext::surface(m, s));
				gnm_resources::update(context, resource, reinterpret_cast<uint8_t*>(&surfaces), *gfxc, false);
				break;
			}
			case RenderContext::UPDATE_RAW_BUFFER: {
				auto* m = static_cast<RenderContext::RawBufferUpdate*>(payload);
				if (to_gpu)
					gnm_resources::update(context, resource, at(payload, m->data_offset), *gfxc, false);
				break;
			}
			case RenderContext::UPDATE_CONSTANT_BUFFER: {
				auto* m = static_cast<RenderContext::ConstantBufferUpdate*>(payload);
				if (to_gpu)
					gnm_resources::update(context, resource, at(payload, m->data_offset), *gfxc, false);
				break;
			}
			case RenderContext::MAP_UPDATE_VERTEX_BUFFER:
				gnm_resources::update_dynamic(accessor, resource,
				                              at(payload, static_cast<RenderContext::MapVertexBufferUpdate*>(payload)->data_offset));
				break;
			case RenderContext::MAP_UPDATE_INDEX_BUFFER:
				gnm_resources::update_dynamic(accessor, resource,
				                              at(payload, static_cast<RenderContext::MapIndexBufferUpdate*>(payload)->data_offset));
				break;
			case RenderContext::MAP_UPDATE_RAW_BUFFER:
				gnm_resources::update_dynamic(accessor, resource,
				                              at(payload, static_cast<RenderContext::MapRawBufferUpdate*>(payload)->data_offset));
				break;
			default: break;
			}
		}
	}
}

}  // namespace kelvaron
