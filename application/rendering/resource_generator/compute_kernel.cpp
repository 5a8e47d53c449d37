/*
 * Runs a compute shader whose inputs and thread counts are settled at each run instead of at load.
 * Loading keeps resource names and raw count items; rendering resolves them through the io, so a
 * resized texture is measured at its new size. The shader comes from a material of the shading
 * environment or from a template the modifier owns. A run binds the shader first, because that
 * yields the context whose resource block takes the input handles and sizes; then it fills the
 * job's thread counts, clears the render targets and dispatches.
 */
#include "application/rendering/resource_generator/compute_kernel.h"

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/generator_shader.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron::resource_generator {

namespace compute_kernel_internal {

const char* const THREAD_COUNT_KEYS[3] = {"thread_count_x", "thread_count_y", "thread_count_z"};

// The named resource as a texture, resolved as a render target when it is one.
const Texture* resolved_texture(ResourceGeneratorIO& io, IdString32 name)
{
	RenderResource* r = io.resource_set->resource(name);
	// An unknown name gives null without a message, while a resource of the wrong kind is logged;
	// both callers take null as nothing to use.
	if (!r)
		return nullptr;
	if (is_render_target(r))
		return io.device->render_target(static_cast<RenderTarget*>(r), 0xFFFFFFFFu);
	if (r->type != RenderResource::TEXTURE) {
		logging::error("ResourceGenerator", "%s is neither a texture nor a render target", name.to_id_hex());
		return nullptr;
	}
	return static_cast<const Texture*>(r);
}

}  // namespace compute_kernel_internal

using namespace compute_kernel_internal;

ComputeKernel::ComputeKernel(Allocator& a)
    : ModifierBase(COMPUTE_KERNEL), _inputs(a), _thread_count_divider{1, 1, 1}, _shader(a), _job(a),
      _missing_inputs_reported(false)
{
}

ComputeKernel::~ComputeKernel() { _shader.release(); }

void ComputeKernel::load(const ConstConfigItem& cci, ShaderManager& sm)
{
	_material = cci["material"] || IdString32();
	// A material wins: with one named, the shader item is not even read.
	if (_material.empty()) {
		const ConstConfigItem shader = cci["shader"];
		KV_ASSERT_TEXT(shader.is_string(), "is_string()", "");
		if (shader.is_string())
			sm.init_shader_template(IdString32(shader.to_string()), &_shader);
	}
	const ConstConfigItem input = cci["input"];
	if (!input.is_nil()) {
		KV_ASSERT_TEXT(input.is_string(), "is_string()", "");
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		// Only the hashes are kept: the split strings live in the temporary allocator and go when
		// this block ends.
		string::split(input || "", " ", names);
		for (const DynamicString& n : names)
			_inputs.push_back(IdString32(n.c_str()));
	}
	for (unsigned k = 0; k < 3; ++k)
		_thread_count[k] = cci[THREAD_COUNT_KEYS[k]];
	const ConstConfigItem divider = cci["thread_count_divider"];
	if (!divider.is_nil()) {
		KV_ASSERT_TEXT(divider.is_array() && divider.size() >= 3, "is_array()", "");
		for (unsigned k = 0; k < 3; ++k) {
			const ConstConfigItem d = divider.is_array() ? divider[int(k)] : ConstConfigItem();
			KV_ASSERT_TEXT(d.is_integer(), "is_integer()", "");
			const int value = d || 1;
			KV_ASSERT(value > 0, "thread_count_divider %d must be at least 1", value);
			// The value divides the count in render, so zero and negatives become 1 even when the
			// assertion lets execution go on.
			_thread_count_divider[k] = value > 0 ? static_cast<unsigned>(value) : 1u;
		}
	}
}

unsigned ComputeKernel::axis_count(unsigned axis, ResourceGeneratorIO& io, unsigned previous)
{
	const ConstConfigItem& item = _thread_count[axis];
	// A negative number counts as 0, since a plain cast to unsigned would turn -1 into 4294967295.
	if (item.is_integer())
		return item.to_integer() > 0 ? static_cast<unsigned>(item.to_integer()) : 0u;
	if (item.is_string()) {
		const Texture* t = resolved_texture(io, IdString32(item.to_string()));
		if (!t)
			return previous;
		return axis == 0 ? t->format.width : axis == 1 ? t->format.height : t->format.layers;
	}
	logging::error("ResourceGenerator", "%s", "");
	return previous;
}

void ComputeKernel::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	RenderMaterial* material = nullptr;
	if (_material.nonempty()) {
		if (!io.shading_environment) {
			if (!_missing_inputs_reported) {
				logging::warning("ResourceGenerator",
				                 "A compute kernel with material %s runs without a shading environment: nothing runs",
				                 _material.to_id_hex());
				_missing_inputs_reported = true;
			}
			return;
		}
		material = io.shading_environment->material(_material);
		if (!material)
			return;
	}
	ShaderTemplate& t = material ? material->shader() : _shader;
	const ShaderTemplate::Context* bound = generator_shader::bind(rc, t, material, io);
	if (!bound)
		return;
	const ShaderTemplate::Context& sc = *bound;

	char name[64];
	for (unsigned i = 0; i < _inputs.size(); ++i) {
		const Texture* texture = resolved_texture(io, _inputs[i]);
		if (!texture)
			continue;
		// The number is the place in the list, also when an earlier input was skipped: with the
		// first missing, the second still fills input_texture1 and input_texture1_size.
		snprintf(name, sizeof(name), "input_texture%u", i);
		if (void* slot = shader_helper::lookup(name, sc.resources))
			memcpy(slot, &texture->render_resource_handle, sizeof(unsigned));
		snprintf(name, sizeof(name), "input_texture%u_size", i);
		const shader_helper::ConstantHandle h = shader_helper::lookup(IdString32(name), sc.resources);
		const float size[2] = {float(texture->format.width), float(texture->format.height)};
		// The same constant can sit in several constant buffers; the list of offsets ends at the
		// first ~0u.
		for (unsigned k = 0; k < shader_helper::MAX_CONSTANT_BUFFERS && h.offsets[k] != ~0u; ++k)
			memcpy(static_cast<char*>(h.data) + h.offsets[k], size, sizeof(size));
	}

	for (unsigned k = 0; k < 3; ++k) {
		const unsigned count = axis_count(k, io, _job.compute_info.thread_count[k]);
		// Rounding up covers the remainder: a height of 1080 with divider 16 is 67.5 and gives 68,
		// where 67 would leave the last 8 rows out.
		_job.compute_info.thread_count[k] = static_cast<unsigned>(std::ceil(float(count) / float(_thread_count_divider[k])));
	}

	rc->begin_state_command(sort_key);
	// A texture still bound for output cannot be read as a shader input at the same time, so all
	// eight slots are emptied ahead of the dispatch.
	for (unsigned slot = 0; slot < 8; ++slot)
		rc->set_render_target(slot, nullptr, 0, 0);
	rc->end_state_command();
	rc->render(_job, sc, sort_key, 0, 0.0f);
}

}  // namespace kelvaron::resource_generator
