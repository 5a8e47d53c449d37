#pragma once
// What the draw translation's tests share: a shader library written by the
// data writer (a placed vertex program, a constant-colour pixel program, and
// state blocks) read back and turned into a GPU shader of a resource context,
// vertex buffers and declarations registered there, and RENDER packages
// recorded into render contexts with their per-draw constants.

#include "application/rendering/shader_library.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/render_target.h"
#include "foundation/memory/memory_globals.h"
#include "platform/gnm/render_state.h"
#include "ps4/gnm_render_device/gnm_render_context.h"
#include "ps4/gnm_render_device/gnm_resource_management.h"
#include "ps4/gnm_render_device/gnm_shader_io.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tools/datagen/shader_library_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kelvaron::test {

// Appends a look-up entry for `slot` and returns the handle of that type.
inline uint32_t register_handle(GNMResourceContext& c, uint32_t type, uint32_t slot)
{
	c.resource_lut.push_back(slot);
	return (type << 24) | (c.resource_lut.size() - 1);
}

// The library read back, its shader made a GPU object of the resource context.
class DrawingShader {
public:
	DrawingShader(GNMResourceContext& context, const datagen::ShaderLibraryRecord& record = datagen::placed_color_library())
	    : _context(context), _library(std::make_unique<ShaderLibrary>(memory_globals::default_allocator(),
	                                                                   memory_globals::default_allocator()))
	{
		read_record(datagen::shader_library(record), *_library);
		_library->patch_device_data();
		Allocator& a = memory_globals::default_allocator();
		_shader = a.make_new<GNMShader>(a);
		gnm_resources::initialize_shader(_shader, _library->shaders()[0], a);
		_context.shaders.push_back(_shader);
		handle = register_handle(_context, RenderResource::SHADER, _context.shaders.size() - 1);
		const ShaderData& sd = _library->shaders()[0];
		resources.resource_reflection = &sd.resource_reflection;
		resources.n_cbuffers = sd.cbuffer_reflections.size();
		resources.cbuffer_reflection = sd.cbuffer_reflections.begin();
	}
	~DrawingShader()
	{
		Allocator& a = memory_globals::default_allocator();
		gnm_resources::delete_shader(_shader, a);
		a.make_delete(_shader);
	}

	// The shader's variable data with both constant buffers inline.
	std::vector<uint8_t> block(const float offset_scale[4], const float color[4]) const
	{
		const ShaderData& sd = _library->shaders()[0];
		std::vector<uint8_t> b(sd.resource_reflection.size, 0);
		for (unsigned k = 0; k < 2; ++k) {
			const ShaderResource& r = sd.resource_reflection.resources[k];
			ShaderConstantBuffer slot;
			slot.render_resource_handle = 0xFFFFFFFFu;
			slot.offset = sd.cbuffer_reflections[k].offset;
			slot.size = 16;
			memcpy(b.data() + r.offset, &slot, sizeof(slot));
			memcpy(b.data() + slot.offset, k == 0 ? offset_scale : color, 16);
		}
		return b;
	}
	// The variable data of the sampled library's shader (datagen's
	// sampled_library): its two constant buffers inline, then the texture.
	std::vector<uint8_t> sampled_block(const float offset_scale[4], const float lookup[8], uint32_t texture) const
	{
		const ShaderData& sd = _library->shaders()[0];
		std::vector<uint8_t> b(sd.resource_reflection.size, 0);
		for (unsigned k = 0; k < 2; ++k) {
			ShaderConstantBuffer slot;
			slot.render_resource_handle = 0xFFFFFFFFu;
			slot.offset = sd.cbuffer_reflections[k].offset;
			slot.size = k ? 32 : 16;
			memcpy(b.data() + sd.resource_reflection.resources[k].offset, &slot, sizeof(slot));
			memcpy(b.data() + slot.offset, k ? lookup : offset_scale, slot.size);
		}
		memcpy(b.data() + sd.resource_reflection.resources[2].offset, &texture, 4);
		return b;
	}
	GNMShader& gpu_shader() { return *_shader; }
	ShaderLibrary& library() { return *_library; }

	uint32_t handle;
	ShaderResources resources;

private:
	GNMResourceContext& _context;
	std::unique_ptr<ShaderLibrary> _library;
	GNMShader* _shader;
};

// One triangle over the whole of clip space, and two triangles that are exactly
// clip space, as float3 positions.
inline const std::vector<float> TRIANGLE = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
inline const std::vector<float> QUAD = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};

// A vertex buffer of float3 positions and its declaration (position, set 0).
struct Geometry {
	Geometry(GNMResourceContext& c, const std::vector<float>& xyz, unsigned streams = 1) : positions(xyz)
	{
		for (unsigned s = 0; s < streams; ++s) {
			c.vertex_buffers.push_back(GNMVertexBuffer{positions.data(), static_cast<uint32_t>(positions.size() * 4), 12,
			                                           static_cast<uint32_t>(positions.size() / 3)});
			vertex_streams.push_back(register_handle(c, RenderResource::VERTEX_STREAM, c.vertex_buffers.size() - 1));
		}
		GNMVertexDeclaration d{};
		d.channels[0] = GNMVertexDeclaration::Channel{platform::gnm::DATA_FORMAT_R32G32B32_FLOAT, 0, 0, 0, 0};
		d.n_channels = 1;
		c.vertex_declarations.push_back(d);
		declaration = register_handle(c, RenderResource::VERTEX_DECLARATION, c.vertex_declarations.size() - 1);
	}
	std::vector<float> positions;
	std::vector<uint32_t> vertex_streams;
	uint32_t declaration;
};

// Records one RENDER package (job, resource list, variable data) and its
// command with that key.
inline void record_draw(RenderContext& rc, uint64_t sort_key, const DrawingShader& shader, const Geometry& geometry,
                        const std::vector<uint8_t>& block, unsigned primitives, ComputeInfo compute = {})
{
	std::vector<RenderResource> list;
	list.push_back(RenderResource(RenderResource::VERTEX_DECLARATION, geometry.declaration));
	for (uint32_t vs : geometry.vertex_streams)
		list.push_back(RenderResource(RenderResource::VERTEX_STREAM, vs));
	unsigned resources_at = sizeof(RenderJobPackage);
	unsigned data_at = (resources_at + static_cast<unsigned>(list.size()) * 8 + 15) / 16 * 16;
	unsigned size = data_at + static_cast<unsigned>(block.size());
	RenderPackageStream& rps = rc.render_package_stream();
	unsigned offset = rps.write_head();
	RenderJobPackage* package;
	rps.alloc_message(RenderContext::RENDER, reinterpret_cast<void**>(&package), size, sizeof(RenderJobPackage), 16);
	memset(static_cast<void*>(package), 0, size);
	package->batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, primitives, 0, 0);
	package->compute_info = compute;
	package->n_resources = static_cast<unsigned>(list.size());
	package->resource_offset = resources_at;
	package->size = size;
	package->shader_resource_data_offset = data_at;
	package->shader = shader.handle;
	package->shader_resource = const_cast<ShaderResources*>(&shader.resources);
	memcpy(reinterpret_cast<char*>(package) + resources_at, list.data(), list.size() * 8);
	memcpy(reinterpret_cast<char*>(package) + data_at, block.data(), block.size());
	rc.commands().push_back(RenderContext::Command{sort_key, &rps, offset, rps.write_head() - offset, 0});
}

}  // namespace kelvaron::test
