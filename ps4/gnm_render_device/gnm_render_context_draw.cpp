// Draws and compute dispatches of render job packages: state blocks and
// shaders bound when their hashes change, resources of each stage bound from
// the shader's variable data, vertex buffers laid out by the vertex
// declaration and the vertex program's input table, and the waits that make
// a draw reading a render target see what was drawn into it.

#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/error/error.h"
#include "platform/gnmx/shader.h"
#include "platform/gnmx/toolkit.h"
#include "ps4/gnm_render_device/gnm_render_context.h"

#include <cstring>

namespace kelvaron {

namespace gnm_render_context_draw_internal {

namespace gnm = platform::gnm;
namespace gnmx = platform::gnmx;

// Marks both an absent handle and an absent slot. As the largest uint32_t it fails every `slot <
// size()` test below, so lookups need no separate check for it.
constexpr uint32_t NONE = 0xFFFFFFFFu;

// The slot of a handle in the context's table, or NONE.
uint32_t lut_slot(const Array<uint32_t>& lut, uint32_t handle)
{
	uint32_t index = render_resource::handle_index(handle);
	return index < lut.size() ? lut[index] : NONE;
}

// NONE has every bit set, the dynamic flag included, so it has to be ruled out before the flag is
// tested.
bool is_dynamic(uint32_t slot) { return slot != NONE && (slot & GNMResourceContext::DYNAMIC_BUFFER); }
// Drops the top bit to leave an index into dynamic_buffers: 0x80000005 gives 5.
uint32_t dynamic_index(uint32_t slot) { return slot & 0x7FFFFFFFu; }

// Resolves through the accessor's own table, where a slot points either into the accessor's
// dynamic buffers or into the context's static ones. Null means the handle resolves to neither;
// callers must check for it.
const GNMVertexBuffer* vertex_buffer(const GNMResourceAccessor& a, uint32_t handle)
{
	uint32_t slot = lut_slot(a.resource_lut, handle);
	if (is_dynamic(slot))
		return dynamic_index(slot) < a.dynamic_buffers.size() ? &a.dynamic_buffers[dynamic_index(slot)].vertex_buffer
		                                                      : nullptr;
	return slot < a.context->vertex_buffers.size() ? &a.context->vertex_buffers[slot] : nullptr;
}

const GNMIndexBuffer* index_buffer(const GNMResourceAccessor& a, uint32_t handle)
{
	uint32_t slot = lut_slot(a.resource_lut, handle);
	if (is_dynamic(slot))
		return dynamic_index(slot) < a.dynamic_buffers.size() ? &a.dynamic_buffers[dynamic_index(slot)].index_buffer
		                                                      : nullptr;
	return slot < a.context->index_buffers.size() ? &a.context->index_buffers[slot] : nullptr;
}

const gnm::Buffer* raw_buffer_of(const GNMResourceAccessor& a, uint32_t handle)
{
	uint32_t slot = lut_slot(a.resource_lut, handle);
	if (is_dynamic(slot))
		return dynamic_index(slot) < a.dynamic_buffers.size() ? &a.dynamic_buffers[dynamic_index(slot)].raw_buffer.buffer
		                                                      : nullptr;
	return slot < a.context->raw_buffers.size() ? &a.context->raw_buffers[slot].buffer : nullptr;
}

// Copies the bytes rather than casting the pointer, so the offset needs no alignment. The range is
// not checked here: bind_resources tests it with slot_in_block first.
uint32_t read_u32(const void* data, uint32_t offset)
{
	uint32_t v;
	memcpy(&v, static_cast<const char*>(data) + offset, 4);
	return v;
}

// The reflection entry of a binding, or null (reported) for an index past it.
const ShaderResource* entry(const ShaderResources* resources, uint32_t index)
{
	if (!resources || !resources->resource_reflection || index >= resources->resource_reflection->resources.size()) {
		KV_ERROR("Shader binding of reflection entry %u, which the shader does not have", index);
		return nullptr;
	}
	return &resources->resource_reflection->resources[index];
}

// Copies a typed block out of raw blob bytes. Nothing ties the blob to T, so the caller must pass
// one that holds at least sizeof(T) bytes of that very type.
template <class T>
T state_block(const GNMBlob& blob)
{
	T t;
	memcpy(&t, blob.data, sizeof(T));
	return t;
}

}  // namespace gnm_render_context_draw_internal

using namespace gnm_render_context_draw_internal;

// Finds the texture behind a handle and, for a render target, first writes the waits its pending
// draws need. The call therefore adds packets to the stream and changes the target's wait slots,
// and it has to come before the draw that reads the texture.
const gnm::Texture* gnm_render_context::lookup_texture(gnmx::GfxContext& gfxc, GNMRenderContext& ctx, uint32_t handle)
{
	if (handle == NONE)
		return nullptr;
	GNMResourceContext& c = *ctx.resources->context;
	uint32_t type = render_resource::handle_type(handle);
	if (type == RenderResource::RENDER_TARGET || type == RenderResource::DEPENDENT_RENDER_TARGET ||
	    type == RenderResource::BACK_BUFFER_WRAPPER) {
		GNMRenderTarget* t = gnm_resources::lookup_render_target(c, handle);
		if (!t)
			return nullptr;
		bool depth = t->type == GNMRenderTarget::DEPTH_STENCIL_TARGET;
		// Every slice and mip is waited for, since the one texture descriptor returned stands for
		// the whole target and the shader may read any part of it.
		for (uint32_t s = 0; s < t->slices.size() && s < t->wait_target_slots.size(); ++s) {
			for (uint32_t m = 0; m < t->mip_count; ++m) {
				// A nonzero slot marks writes not yet waited for. The last index is the context:
				// dispatch_parallel gives each chunk its own context_id, so chunks clear separate
				// entries, and propagate_write_slots carries a pending value on from the preceding
				// context.
				uint32_t& slot = t->wait_target_slots[s].slots[m][ctx.context_id];
				if (!slot)
					continue;
				uint64_t base;
				uint64_t size;
				if (depth) {
					const gnm::DepthRenderTarget& view = t->slices[s].depth_stencil[m];
					base = reinterpret_cast<uintptr_t>(view.get_z_read_address());
					size = view.get_z_slice_size_in_bytes();
				} else {
					const gnm::RenderTarget& view = t->slices[s].render_target[m];
					base = reinterpret_cast<uintptr_t>(view.get_base_address()) + view.get_view_offset();
					size = view.get_slice_size_in_bytes();
				}
				// The range is passed in units of 256 bytes, with the size rounded up so the tail
				// is covered: 1000 bytes become 1255 >> 8 = 4 units, or 1024 bytes.
				gfxc.wait_for_graphics_writes(base >> 8, static_cast<uint32_t>((size + 255) >> 8), slot);
				// Cleared once waited for, so binding the same target again in this context adds
				// no second wait until the slot is set anew.
				slot = 0;
			}
		}
		return &t->texture;
	}
	uint32_t slot = lut_slot(c.resource_lut, handle);
	return slot < c.textures.size() ? &c.textures[slot].texture : nullptr;
}

// Binds one stage in four passes: read-only resources, samplers, constant buffers, then read-write
// resources. The program's bind infos hold indices into the reflection; each reflection entry
// holds an offset into `data`, where the handle or constant buffer slot of this package lies. A
// bad entry is skipped on its own and the rest still bind.
void gnm_render_context::bind_resources(gnmx::GfxContext& gfxc, GNMRenderContext& ctx, gnm::ShaderStage stage,
                                        const GNMShaderLibrary& library,
                                        const GNMShaderPassData::ShaderProgram& program,
                                        const ShaderResources* resources, const void* data)
{
	const uint32_t block_size = resources && resources->resource_reflection ? resources->resource_reflection->size : 0;
	auto slot_in_block = [&](const ShaderResource& r, uint32_t bytes) {
		// Compares by subtraction because offset + bytes could wrap. In a block of 64 bytes, a
		// 4-byte slot at 60 passes (4 <= 4) and one at 62 fails (4 > 2). The offset test comes
		// first so that the subtraction cannot go below zero.
		bool inside = data && r.offset <= block_size && bytes <= block_size - r.offset;
		KV_ASSERT(inside, "Shader resource slot at %u past a data block of %u bytes", r.offset, block_size);
		return inside;
	};
	for (const GNMShaderPassData::ResourceBindInfo& b : program.resource_bind_infos) {
		const ShaderResource* r = entry(resources, b.resource_index);
		if (!r)
			continue;
		KV_ASSERT(r->type == ShaderResource::TEXTURE || r->type == ShaderResource::STRUCTURED_BUFFER,
		          "r.type == ShaderResource::TEXTURE || r.type == ShaderResource::STRUCTURED_BUFFER");
		if (!slot_in_block(*r, 4))
			continue;
		uint32_t handle = read_u32(data, r->offset);
		// Raw buffers have a descriptor kind and a table of their own, so they are split off
		// before the texture lookup.
		if (handle != NONE && render_resource::handle_type(handle) == RenderResource::RAW_BUFFER) {
			if (const gnm::Buffer* buffer = raw_buffer_of(*ctx.resources, handle))
				gfxc.set_buffers(stage, b.bind_point, 1, buffer);
			continue;
		}
		const gnm::Texture* texture = lookup_texture(gfxc, ctx, handle);
		KV_ASSERT(!texture || texture->is_texture(), "!texture || texture->isTexture()");
		// With no texture found, a zeroed descriptor is bound, so the bind point does not keep the
		// texture of an earlier draw.
		gnm::Texture none{};
		gfxc.set_textures(stage, b.bind_point, 1, texture ? texture : &none);
	}
	for (const GNMShaderPassData::Sampler& s : program.sampler_states) {
		if (s.handle == NONE || s.handle >= library.state_blocks.size())
			continue;
		// The state block's bytes are the hardware sampler descriptor itself, used in place
		// without conversion.
		gfxc.set_samplers(stage, s.bind_point, 1, reinterpret_cast<const gnm::Sampler*>(library.state_blocks[s.handle].data));
	}
	// A constant buffer slot comes in two forms: without a handle, its offset and size describe
	// bytes inside the same data block; with one, it names a constant buffer held by the resource
	// context.
	for (const GNMShaderPassData::ConstantBufferBindInfo& b : program.cb_bind_infos) {
		const ShaderResource* r = entry(resources, b.cb_index);
		if (!r || !slot_in_block(*r, sizeof(ShaderConstantBuffer)))
			continue;
		ShaderConstantBuffer slot;
		memcpy(static_cast<void*>(&slot), static_cast<const char*>(data) + r->offset, sizeof(slot));
		const void* buffer = nullptr;
		uint32_t size = 0;
		if (slot.render_resource_handle == NONE) {
			// A global constant buffer is expected to come from a resource, never from inline
			// data.
			KV_ASSERT(r->type != ShaderResource::GLOBAL_CONSTANT_BUFFER, "r.type != ShaderResource::GLOBAL_CONSTANT_BUFFER");
			// Inline data lies in the same variable data: it must stay inside.
			bool inside = slot.offset <= block_size && slot.size <= block_size - slot.offset;
			KV_ASSERT(inside, "Inline constant buffer of %u bytes at %u past a data block of %u bytes", slot.size,
			          static_cast<unsigned>(slot.offset), block_size);
			if (!inside)
				continue;
			buffer = static_cast<const char*>(data) + slot.offset;
			size = slot.size;
		} else {
			// Looked up in the context's table, not the accessor's as vertex, index and raw
			// buffers are. An unknown handle gives NONE, which fails the size test and skips the
			// binding.
			uint32_t s = lut_slot(ctx.resources->context->resource_lut, slot.render_resource_handle);
			if (s >= ctx.resources->context->constant_buffers.size())
				continue;
			buffer = ctx.resources->context->constant_buffers[s].buffer;
			size = ctx.resources->context->constant_buffers[s].size;
		}
		gnm::Buffer cb;
		cb.init_as_constant_buffer(buffer, size);
		cb.set_resource_memory_type(gnm::RESOURCE_MEMORY_TYPE_RO);
		gfxc.set_constant_buffers(stage, b.bind_point, 1, &cb);
	}
	for (const GNMShaderPassData::ResourceBindInfo& b : program.uav_bind_infos) {
		const ShaderResource* r = entry(resources, b.resource_index);
		if (!r)
			continue;
		KV_ASSERT(r->type == ShaderResource::RW_STRUCTURED_BUFFER, "r.type == ShaderResource::RW_STRUCTURED_BUFFER");
		if (!slot_in_block(*r, 4))
			continue;
		// A raw buffer's handle names no texture: looked up as one it would
		// read the texture table at another kind's slot. It binds as the
		// read-write buffer it is, as resource bindings bind it read-only.
		uint32_t handle = read_u32(data, r->offset);
		if (handle != NONE && render_resource::handle_type(handle) == RenderResource::RAW_BUFFER) {
			if (const gnm::Buffer* buffer = raw_buffer_of(*ctx.resources, handle))
				gfxc.set_rw_buffers(stage, b.bind_point, 1, buffer);
			continue;
		}
		const gnm::Texture* texture = lookup_texture(gfxc, ctx, handle);
		KV_ASSERT(!texture || texture->is_texture(), "!texture || texture->isTexture()");
		gnm::Texture none{};
		gfxc.set_rw_textures(stage, b.bind_point, 1, texture ? texture : &none);
	}
}

// Runs one package: picks the pass from the sort key, dispatches its compute shader if it has one,
// then draws its batch if that has primitives. State and shaders are set only when their hash
// differs from the one in ctx, so anything else that sets them on this stream must keep those
// hashes true. Resources are bound for every package, as their data differs even under the same
// shader.
void gnm_render_context::render(gnmx::GfxContext& gfxc, GNMRenderContext& ctx, const RenderJobPackage* package,
                                uint64_t sort_key)
{
	if (package->shader == NONE)
		return;
	// Changed targets are bound only once a package with a shader arrives; packages without one
	// return above and leave the flags as they are.
	if (ctx.bind_render_targets || ctx.bind_depth_stencil_target)
		bind_output_stage(gfxc, ctx);
	GNMResourceContext& c = *ctx.resources->context;
	uint32_t shader_slot = lut_slot(c.resource_lut, package->shader);
	if (shader_slot >= c.shaders.size() || !c.shaders[shader_slot]) {
		KV_ERROR("Render package names shader %08x, which has no device object", package->shader);
		return;
	}
	const GNMShader& shader = *c.shaders[shader_slot];
	// Three bits hold the pass number counted from 1, at bit 52 for deferred shaders and at bit 0
	// for the others. A deferred key of 0x0030000000000000 gives 3, which selects passes[2].
	uint64_t pass_bits = (shader.sort_mode == ShaderData::DEFERRED ? sort_key >> 52 : sort_key) & 7;
	// Pass bits 0 name no pass: the index would wrap.
	if (pass_bits == 0 || pass_bits > shader.passes.size()) {
		KV_ERROR("Sort key %016llx names pass %u of a shader with %u passes", static_cast<unsigned long long>(sort_key),
		         static_cast<unsigned>(pass_bits), shader.passes.size());
		return;
	}
	const GNMShaderPass& pass = shader.passes[static_cast<uint32_t>(pass_bits - 1)];
	const GNMShaderLibrary& library = *pass.lib_data;
	const GNMShaderPassData& pass_data = *pass.pass_data;
	// Offset 0 is the package's own start, so it can serve to say that no data was packed with it;
	// the shader resource's own data is used then. The reflection comes from the shader resource
	// in both cases.
	const void* data = package->shader_resource_data_offset
	                       ? reinterpret_cast<const char*>(package) + package->shader_resource_data_offset
	                       : (package->shader_resource ? package->shader_resource->data : nullptr);
	const ShaderResources* resources = package->shader_resource;

	if (pass.cs_shader()) {
		if (pass.shader_hash[GNMShaderPassData::CS] != ctx.shader_hash[GNMShaderPassData::CS]) {
			gfxc.set_cs_shader(static_cast<const gnmx::CsShader*>(pass.cs_shader()));
			ctx.shader_hash[GNMShaderPassData::CS] = pass.shader_hash[GNMShaderPassData::CS];
			++ctx.statistics.cs_switches;
		}
		bind_resources(gfxc, ctx, gnm::SHADER_STAGE_CS, library, pass_data.shader_stages[GNMShaderPassData::CS],
		               resources, data);
		const ComputeInfo& ci = package->compute_info;
		gfxc.dispatch(ci.thread_count[0], ci.thread_count[1], ci.thread_count[2]);
		++ctx.statistics.compute_dispatch;
		// Makes later graphics work wait for the dispatch, including this package's own draw,
		// since a compute pass does not return here.
		gnmx::toolkit::synchronize_compute_to_graphics(gfxc);
	}
	const BatchInfo& batch = package->batch_info;
	// A package that only computes ends here, before it touches graphics state or needs a vertex
	// declaration.
	if (batch.primitives == 0)
		return;

	if (pass.rasterizer_states && pass.rasterizer_states->hash != ctx.rs_hash) {
		RasterizerStateBlock rs = state_block<RasterizerStateBlock>(*pass.rasterizer_states);
		gfxc.set_primitive_setup(gnm::PrimitiveSetup{rs.primitive_setup});
		const RasterizerStateBlock::PolygonOffset& po = rs.polygon_offset;
		// A face without an offset gets zeros, so values left in its half of the block have no
		// effect.
		if (po.front_enabled || po.back_enabled)
			gfxc.set_polygon_offset(po.clamp, po.front_enabled ? po.scale_front : 0.0f, po.front_enabled ? po.front : 0.0f,
			                        po.back_enabled ? po.scale_back : 0.0f, po.back_enabled ? po.back : 0.0f,
			                        po.z_format, po.front_enabled, po.back_enabled);
		ctx.rs_hash = pass.rasterizer_states->hash;
		++ctx.statistics.rs_binds;
	}
	if (pass.depth_stencil_states && pass.depth_stencil_states->hash != ctx.dss_hash) {
		DepthStencilStateBlock ds = state_block<DepthStencilStateBlock>(*pass.depth_stencil_states);
		gfxc.set_depth_stencil_control(gnm::DepthStencilControl{ds.depth_stencil_control});
		if (ds.state_flags & DepthStencilStateBlock::STENCIL_OP) {
			gfxc.set_stencil_op_control(gnm::StencilOpControl{ds.stencil_op_control});
			// Separate controls are sent only when the block defines a back face; otherwise the
			// front control is the only one given.
			if (ds.state_flags & DepthStencilStateBlock::BACK_STENCIL)
				gfxc.set_stencil_separate(gnm::StencilControl{ds.front_stencil_control},
				                          gnm::StencilControl{ds.back_stencil_control});
			else
				gfxc.set_stencil(gnm::StencilControl{ds.front_stencil_control});
		}
		if (ds.state_flags & DepthStencilStateBlock::DBT)
			gfxc.set_depth_bounds_range(ds.dbt_min, ds.dbt_max);
		ctx.dss_hash = pass.depth_stencil_states->hash;
		++ctx.statistics.dss_binds;
	}
	if (pass.blend_states && pass.blend_states->hash != ctx.blend_hash) {
		BlendStateBlock bs = state_block<BlendStateBlock>(*pass.blend_states);
		gfxc.set_blend_control(0, gnm::BlendControl{bs.blend_control[0]});
		// The count comes from data and is held to eight targets. Target 0 is set regardless; with
		// independent blending a count of 3 also sets targets 1 and 2.
		uint32_t n = bs.n_blend_control < 8 ? bs.n_blend_control : 8;
		if (bs.independent_blend && n > 1)
			for (uint32_t i = 1; i < n; ++i)
				gfxc.set_blend_control(i, gnm::BlendControl{bs.blend_control[i]});
		gfxc.set_render_target_mask(bs.write_mask);
		set_alpha_to_mask(gfxc, bs.alpha_to_coverage);
		gfxc.set_blend_color(bs.blend_color[0], bs.blend_color[1], bs.blend_color[2], bs.blend_color[3]);
		ctx.blend_hash = pass.blend_states->hash;
		++ctx.statistics.blend_binds;
	}
	const auto* vs = static_cast<const gnmx::VsShader*>(pass.vs_shader());
	if (vs) {
		if (pass.shader_hash[GNMShaderPassData::VS] != ctx.shader_hash[GNMShaderPassData::VS]) {
			// The modifier and fetch shader are set together with the program, so passes that
			// share a vertex shader hash are taken to share these too.
			gfxc.set_vs_shader(vs, pass.shader_modifier, pass.fetch_shader);
			ctx.shader_hash[GNMShaderPassData::VS] = pass.shader_hash[GNMShaderPassData::VS];
			++ctx.statistics.vs_switches;
		}
		bind_resources(gfxc, ctx, gnm::SHADER_STAGE_VS, library, pass_data.shader_stages[GNMShaderPassData::VS],
		               resources, data);
	}
	if (const auto* ps = static_cast<const gnmx::PsShader*>(pass.ps_shader())) {
		if (pass.shader_hash[GNMShaderPassData::PS] != ctx.shader_hash[GNMShaderPassData::PS]) {
			gfxc.set_ps_shader(ps);
			ctx.shader_hash[GNMShaderPassData::PS] = pass.shader_hash[GNMShaderPassData::PS];
			++ctx.statistics.ps_switches;
		}
		bind_resources(gfxc, ctx, gnm::SHADER_STAGE_PS, library, pass_data.shader_stages[GNMShaderPassData::PS],
		               resources, data);
	}

	// Geometry.
	const GNMVertexDeclaration* vdecl = nullptr;
	const GNMIndexBuffer* ib = nullptr;
	const GNMVertexBuffer* vbs[MAX_SIMULTANEOUS_VBS] = {};
	uint32_t vb_index = 0;
	const RenderResource* list = reinterpret_cast<const RenderResource*>(reinterpret_cast<const char*>(package) +
	                                                                     package->resource_offset);
	// Vertex streams are numbered by their order in this list, and a channel's `stream` is that
	// number. Reordering the package's resources would feed channels from the wrong buffers.
	for (uint32_t i = 0; i < package->n_resources; ++i) {
		const RenderResource& r = list[i];
		switch (r.type) {
		case RenderResource::VERTEX_DECLARATION: {
			uint32_t slot = lut_slot(c.resource_lut, r.render_resource_handle);
			vdecl = slot < c.vertex_declarations.size() ? &c.vertex_declarations[slot] : nullptr;
			break;
		}
		case RenderResource::INDEX_STREAM: ib = index_buffer(*ctx.resources, r.render_resource_handle); break;
		case RenderResource::VERTEX_STREAM:
			KV_ASSERT(vb_index < MAX_SIMULTANEOUS_VBS, "vb_index < MAX_SIMULTANEOUS_VBS");
			// Gives up the draw rather than write past vbs. State bound so far stays valid, as its
			// hashes were recorded when it was set.
			if (vb_index >= MAX_SIMULTANEOUS_VBS)
				return;
			// A buffer that was not found is still stored, as null, so the streams after it keep
			// their numbers. Channels that read it are skipped below.
			vbs[vb_index++] = vertex_buffer(*ctx.resources, r.render_resource_handle);
			break;
		default: KV_ERROR("Not implemented"); return;
		}
	}
	KV_ASSERT(vdecl, "vdecl");
	if (!vdecl)
		return;
	gnm::Buffer descriptors[16];
	// Slots that no channel fills stay zeroed, so gaps between used slots are bound as empty
	// descriptors rather than stack contents.
	memset(static_cast<void*>(descriptors), 0, sizeof(descriptors));
	// Starts at 1, so at least one descriptor is bound even when the program reads no channel.
	uint32_t n_descriptors = 1;
	const GNMShaderPassData::ShaderProgram& vs_program = pass_data.shader_stages[GNMShaderPassData::VS];
	for (uint32_t i = 0; i < vdecl->n_channels && i < GNMVertexDeclaration::MAX_CHANNELS; ++i) {
		const GNMVertexDeclaration::Channel& ch = vdecl->channels[i];
		// Index into the program's input table, eight sets to a component: component 2, set 1
		// gives 17.
		uint32_t semantic = ch.kv_component * GNMShaderPassData::NUM_SLOTS_PER_CHANNEL + ch.set;
		// Both come from data: a channel outside the input table is reported.
		KV_ASSERT(semantic < 64 && ch.set < GNMShaderPassData::NUM_SLOTS_PER_CHANNEL,
		          "kv_component * 8 + set < 64 (component %u, set %u)", ch.kv_component, ch.set);
		// The set is tested by itself because a large one can land inside the table on another
		// component's entry: component 1, set 9 is also 17.
		if (semantic >= 64 || ch.set >= GNMShaderPassData::NUM_SLOTS_PER_CHANNEL)
			continue;
		uint8_t slot = vs_program.semantic_indirection[semantic];
		// 255 marks a semantic the vertex program does not read. The second test keeps the index
		// within the 16 descriptors.
		if (slot == 255 || slot >= 16)
			continue;
		const GNMVertexBuffer* vb = ch.stream < vb_index ? vbs[ch.stream] : nullptr;
		KV_ASSERT(vb, "Vertex channel %u reads stream %u of %u", i, ch.stream, vb_index);
		if (!vb)
			continue;
		// The batch's first vertex is applied here, in the address, and not in the draw call. With
		// stride 32, vertex offset 100 and channel offset 12 the base moves by 3212 bytes. The
		// product is taken in 64 bits so that large offsets do not wrap.
		const char* base = static_cast<const char*>(vb->buffer) + uint64_t(vb->stride) * batch.vertex_offset + ch.offset;
		descriptors[slot].init_as_vertex_buffer(base, ch.format, vb->stride, vb->vertices);
		descriptors[slot].set_resource_memory_type(gnm::RESOURCE_MEMORY_TYPE_RO);
		// Counts up to the highest slot used, not the number of channels: slots 0 and 3 alone give
		// 4.
		if (slot + 1u > n_descriptors)
			n_descriptors = slot + 1u;
	}
	gfxc.set_vertex_buffers(gnm::SHADER_STAGE_VS, 0, n_descriptors, descriptors);

	// Anything other than a line list is drawn as a triangle list, so a new primitive type needs
	// its own case here and in the vertex count.
	bool lines = batch.primitive_type == BatchInfo::LINE_LIST;
	uint32_t per_primitive = lines ? 2 : 3;
	gfxc.set_primitive_type(lines ? gnm::PRIMITIVE_TYPE_LINE_LIST : gnm::PRIMITIVE_TYPE_TRI_LIST);
	uint32_t count = batch.primitives * per_primitive;
	gfxc.set_num_instances(batch.instances);
	// Without an index stream the vertices are drawn in sequence, and the batch's index_offset
	// plays no part.
	if (ib) {
		gfxc.set_index_size(ib->format);
		gfxc.set_index_buffer(ib->buffer);
		gfxc.draw_index_offset(batch.index_offset, count);
		++ctx.statistics.indexed_draw;
	} else {
		gfxc.set_index_size(gnm::INDEX_SIZE_32);
		gfxc.draw_index_auto(count);
		++ctx.statistics.draw;
	}
	// Dividing count again leaves primitives times instances: 10 triangles in 4 instances are 30 *
	// 4 / 3 = 40.
	ctx.statistics.primitives += count * batch.instances / per_primitive;
}

}  // namespace kelvaron
