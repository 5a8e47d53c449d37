/*
 * Turns a pass's configuration into one small triangle list and, on each run, into at most one
 * draw of it. load settles the quad flag and rectangle first, builds the vertices from them,
 * allocates them and puts their handles in the job that render reuses. A run picks its material or
 * shader, binds that shader's context, writes the inputs into the context's resources, then binds
 * targets and viewport, refreshes the texture coordinates and draws. A missing material or context
 * ends the run without a draw.
 */
#include "application/rendering/resource_generator/fullscreen_render_helper.h"

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/generator_shader.h"
#include "application/rendering/resource_generator/generator_targets.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/collection/string_functions.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvaron::resource_generator {

namespace fullscreen_render_helper_internal {

constexpr unsigned ANY_SWAP_CHAIN = 0xFFFFFFFFu;
constexpr unsigned TRIANGLE_VERTICES = 3;
constexpr unsigned QUAD_VERTICES = 6;

const RenderContext::Viewport IDENTITY_VIEWPORT = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};

struct ClearFlagName {
	const char* name;
	unsigned flag;
};
const ClearFlagName CLEAR_FLAG_NAMES[] = {{"DEPTH", RenderContext::CLEAR_DEPTH},
                                          {"STENCIL", RenderContext::CLEAR_STENCIL},
                                          {"SURFACE", RenderContext::CLEAR_SURFACE}};

FullscreenVertex* vertices_of(Array<char>& data) { return reinterpret_cast<FullscreenVertex*>(data.begin()); }

// Writes the floats at every location of the constant, when the shader has it.
void set_constant(ShaderResources* resources, const char* name, const float* values, unsigned n)
{
	// A constant can sit in several buffers of the shader; the offsets run from the front and the
	// first ~0u ends them.
	const shader_helper::ConstantHandle h = shader_helper::lookup(IdString32(name), resources);
	for (unsigned i = 0; i < shader_helper::MAX_CONSTANT_BUFFERS && h.offsets[i] != ~0u; ++i)
		memcpy(static_cast<char*>(h.data) + h.offsets[i], values, sizeof(float) * n);
}

// A size at a mip level; a level past the size stays one texel.
unsigned mip_size(unsigned size, unsigned mip_level) { return mip_level < 32 ? std::max(1u, size >> mip_level) : 1u; }

}  // namespace fullscreen_render_helper_internal

using namespace fullscreen_render_helper_internal;

FullscreenRenderHelper::FullscreenRenderHelper(Allocator& a)
    : _allocator(a), _vertices(nullptr), _vertex_decl(nullptr), _vertex_data(a), _clear_flags(0), _inputs(a),
      _instances(0), _instances_named(false), _shader(a), _job(a), _viewport{}, _has_viewport(false),
      _respect_src_viewport(true), _respect_dest_viewport(true), _draw_as_quad(false), _has_dest_rect(false),
      _dest_rect{0.0f, 0.0f, 0.0f, 0.0f}, _missing_inputs_reported(false)
{
}

FullscreenRenderHelper::~FullscreenRenderHelper()
{
	_shader.release();
	_allocator.make_delete(_vertices);
	_allocator.make_delete(_vertex_decl);
}

void FullscreenRenderHelper::load(const ConstConfigItem& cci, ShaderManager& sm, RenderResourceContext* rrc)
{
	_draw_as_quad = cci["draw_as_quad"] || false;
	// The result is an IdString32, so || is the config item's own operator with a default on its
	// right, not a boolean or; the other keys are read the same way.
	_material = cci["material"] || IdString32();
	if (_material.empty()) {
		const ConstConfigItem shader = cci["shader"];
		KV_ASSERT_TEXT(shader.is_string(), "is_string()", "");
		if (shader.is_string())
			sm.init_shader_template(IdString32(shader.to_string()), &_shader);
	}
	const ConstConfigItem depth_stencil = cci["depth_stencil_target"];
	if (!depth_stencil.is_nil()) {
		KV_ASSERT_TEXT(depth_stencil.is_string(), "is_string()", "");
		_depth_stencil_target = depth_stencil || IdString32();
	}
	_respect_dest_viewport = cci["respect_dest_viewport"] || true;
	_respect_src_viewport = cci["respect_src_viewport"] || true;

	const ConstConfigItem dest_rect = cci["dest_rect"];
	_has_dest_rect = !dest_rect.is_nil();
	if (_has_dest_rect) {
		bool well_formed = dest_rect.is_array() && dest_rect.size() >= 4;
		for (int i = 0; well_formed && i < 4; ++i)
			well_formed = dest_rect[i].is_number();
		KV_ASSERT_TEXT(well_formed, "dest_rect.is_array() && dest_rect.size() >= 4",
		               "Destination rect must be specified as a four element float array, i.e. 'dest_rect = [0 0 0.5 "
		               "0.5]'");
		// The rectangle becomes clip-space positions over the whole target. The run's viewport
		// would scale it a second time, and the oversized triangle cannot form a rectangle, so
		// both keys read above are overridden.
		_respect_dest_viewport = false;
		_draw_as_quad = true;
		if (well_formed)
			_dest_rect = {dest_rect[0] || 0.0f, dest_rect[1] || 0.0f, dest_rect[2] || 0.0f, dest_rect[3] || 0.0f};
		else
			_dest_rect = {0.0f, 0.0f, 1.0f, 1.0f};
	}

	const ConstConfigItem clear_flags = cci["clear_flags"];
	if (!clear_flags.is_nil()) {
		KV_ASSERT_TEXT(clear_flags.is_string(), "is_string()", "");
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Vector<DynamicString> names(ta);
		string::split(clear_flags || "", "|", names);
		for (const DynamicString& name : names) {
			const ClearFlagName* found = nullptr;
			for (const ClearFlagName& c : CLEAR_FLAG_NAMES)
				if (strcmp(c.name, name.c_str()) == 0)
					found = &c;
			KV_ASSERT_TEXT(found, "clear_flag_lookup.has(temp[i].c_str())", "Unknown clear flag %s", name.c_str());
			if (found)
				_clear_flags |= found->flag;
		}
	}

	// Needs the final quad flag and rectangle, and creates the stream and declaration that the
	// allocation below works on.
	setup_geometry(_draw_as_quad);
	if (rrc) {
		rrc->alloc(_vertices);
		rrc->alloc(_vertex_decl);
	}
	// These entries are new objects made from the handles as they stand now, so they have to
	// follow the allocation.
	_job.resources.push_back(RenderResource(_vertices->type, _vertices->render_resource_handle));
	_job.resources.push_back(RenderResource(_vertex_decl->type, _vertex_decl->render_resource_handle));

	const ConstConfigItem instances = cci["instances"];
	_instances_named = instances.is_string();
	// A number is kept as a count, with negatives raised to 0; a name is kept as its id and looked
	// up in each run. Both are plain unsigned values, so _instances_named has to tell them apart.
	_instances = instances.is_integer() ? static_cast<unsigned>(std::max(0, instances.to_integer()))
	                                    : (instances || IdString32()).id();
}

void FullscreenRenderHelper::setup_geometry(bool draw_as_quad)
{
	const unsigned n = draw_as_quad ? QUAD_VERTICES : TRIANGLE_VERTICES;
	_vertex_data.resize(n * sizeof(FullscreenVertex));
	_vertices = _allocator.make_new<VertexStream>(geometry::UPDATABLE, n, unsigned(sizeof(FullscreenVertex)),
	                                                &_vertex_data);
	_job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, draw_as_quad ? 2 : 1, 0, n);
	const VertexDeclaration::Channel channels[2] = {
	    {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
	    {geometry::VC_TEXCOORD, geometry::CT_FLOAT2, 0, 0, false},
	};
	_vertex_decl = _allocator.make_new<VertexDeclaration>(2u, channels);

	FullscreenVertex* v = vertices_of(_vertex_data);
	if (!draw_as_quad) {
		// The long edge runs along y = x - 2 and just touches the corner (1, -1), so the clip
		// square is covered. Texture coordinates are u = (x + 1) / 2 and v = (1 - y) / 2, which
		// gives (1, 1) at that corner.
		v[0] = {{-1, -3, 0}, {0, 2}};
		v[1] = {{3, 1, 0}, {2, 0}};
		v[2] = {{-1, 1, 0}, {0, 0}};
		return;
	}
	// Two triangles that share the diagonal from (1, -1) to (-1, 1). The corner order, starting at
	// bottom right, is repeated by the two corner tables that rewrite positions and texture
	// coordinates.
	const FullscreenVertex quad[QUAD_VERTICES] = {{{1, -1, 0}, {1, 1}},  {{1, 1, 0}, {1, 0}},   {{-1, 1, 0}, {0, 0}},
	                                              {{-1, 1, 0}, {0, 0}},  {{-1, -1, 0}, {0, 1}}, {{1, -1, 0}, {1, 1}}};
	std::copy(quad, quad + QUAD_VERTICES, v);
	if (!_has_dest_rect)
		return;
	// Normalised target coordinates (origin top left) to clip space (y up).
	_dest_rect.x = 2.0f * _dest_rect.x - 1.0f;
	// y becomes the bottom edge and needs h before it is doubled. A rectangle of 0 0 0.5 0.5 gives
	// x = -1, y = 2 * (1 - 0 - 0.5) - 1 = 0, w = 1 and h = 1: the top left quarter of the target.
	_dest_rect.y = 2.0f * (1.0f - _dest_rect.y - _dest_rect.h) - 1.0f;
	_dest_rect.w *= 2.0f;
	_dest_rect.h *= 2.0f;
	const float x = _dest_rect.x, y = _dest_rect.y, w = _dest_rect.w, h = _dest_rect.h;
	// Positions alone change here; the texture coordinates still span the whole source.
	const Vector2 corners[QUAD_VERTICES] = {{x + w, y}, {x + w, y + h}, {x, y + h}, {x, y + h}, {x, y}, {x + w, y}};
	for (unsigned i = 0; i < QUAD_VERTICES; ++i)
		v[i].p = Vector3{corners[i].x, corners[i].y, 0.0f};
}

void FullscreenRenderHelper::set_input(const IdString32& input)
{
	_inputs.clear();
	_inputs.push_back(input);
}

void FullscreenRenderHelper::set_output(const IdString32& output) { _dest_rt[0] = output; }

void FullscreenRenderHelper::set_inputs(const Vector<DynamicString>& inputs)
{
	_inputs.clear();
	for (const DynamicString& s : inputs)
		_inputs.push_back(IdString32(s.c_str()));
}

void FullscreenRenderHelper::set_outputs(const Vector<DynamicString>& outputs)
{
	generator_targets::assign(outputs, _dest_rt);
}

void FullscreenRenderHelper::unload(RenderResourceContext* rrc)
{
	if (!rrc)
		return;
	if (_vertices)
		rrc->dealloc(_vertices);
	if (_vertex_decl)
		rrc->dealloc(_vertex_decl);
}

RenderMaterial* FullscreenRenderHelper::lookup_material(ResourceGeneratorIO& io, bool& skip)
{
	// Tells the two null results apart: without skip the pass draws with its own shader, with skip
	// it does not draw.
	skip = false;
	if (_material.empty())
		return nullptr;
	if (io.shading_environment && io.shading_environment->has_material(_material))
		return io.shading_environment->material(_material);
	if (!io.modifier_registry) {
		// A run outside any world has neither environment nor registry.
		if (!_missing_inputs_reported) {
			logging::warning("ResourceGenerator", "A pass with material %s runs without a shading environment: "
			                 "it draws nothing", _material.to_id_hex());
			_missing_inputs_reported = true;
		}
		skip = true;
		return nullptr;
	}
	auto it = io.modifier_registry->find(_material);
	KV_ASSERT(it != io.modifier_registry->end(), "Failed looking up material: %s", _material.to_id_hex());
	if (it == io.modifier_registry->end()) {
		skip = true;
		return nullptr;
	}
	// The registry's values carry no type, so the name has to belong to a material; instances
	// reads values of the same map as plain numbers.
	return static_cast<RenderMaterial*>(it->second);
}

void FullscreenRenderHelper::bind_inputs(ResourceGeneratorIO& io, ShaderResources* resources, unsigned mip_level)
{
	char name[64];
	for (unsigned i = 0; i < _inputs.size(); ++i) {
		RenderResource* r = io.resource_set->resource(_inputs[i]);
		// A missing input leaves a gap, not a shift: when the second of three is absent, the third
		// still goes to input_texture2.
		if (!r)
			continue;
		const Texture* texture = nullptr;
		if (is_render_target(r)) {
			texture = io.device->render_target(static_cast<RenderTarget*>(r), ANY_SWAP_CHAIN);
		} else {
			KV_ASSERT_TEXT(r->type == RenderResource::TEXTURE, "rr_input->type == RenderResource::TEXTURE", "");
			if (r->type != RenderResource::TEXTURE)
				continue;
			texture = static_cast<const Texture*>(r);
		}
		// The size at the level being drawn: 1920 at level 3 is 1920 >> 3 = 240. mip_size returns
		// at least 1, so the inverse below is finite.
		const float w = float(mip_size(texture->format.width, mip_level));
		const float h = float(mip_size(texture->format.height, mip_level));
		snprintf(name, sizeof(name), "input_texture%u", i);
		if (void* slot = shader_helper::lookup(name, resources))
			memcpy(slot, &texture->render_resource_handle, sizeof(unsigned));
		snprintf(name, sizeof(name), "inv_input_texture%u_size", i);
		const float inverse[2] = {1.0f / w, 1.0f / h};
		set_constant(resources, name, inverse, 2);
		snprintf(name, sizeof(name), "input_texture%u_size", i);
		const float size[2] = {w, h};
		set_constant(resources, name, size, 2);
	}
	const float level = float(mip_level);
	set_constant(resources, "target_mip_level", &level, 1);
}

void FullscreenRenderHelper::update_texture_coordinates(RenderContext* rc, const ResourceGeneratorViewport& vp,
                                                        unsigned width, unsigned height)
{
	if (_has_viewport && vp.x == _viewport.x && vp.y == _viewport.y && vp.width == _viewport.width &&
	    vp.height == _viewport.height)
		return;
	_viewport = vp;
	_has_viewport = true;
	const float W = float(width), H = float(height);
	// Start and extent are rounded down separately. With x = 0.5, width = 0.5 and W = 5, x0 = 2
	// and x1 = 2 + 2 = 4, so u runs from 0.4 to 0.8.
	const float x0 = std::floor(vp.x * W), x1 = x0 + std::floor(vp.width * W);
	const float y0 = std::floor(vp.y * H), y1 = y0 + std::floor(vp.height * H);
	FullscreenVertex* v = vertices_of(_vertex_data);
	if (_vertices->vertices == TRIANGLE_VERTICES) {
		// The triangle is twice as wide and high as the viewport, so its far vertex gets x0 + 2 *
		// (x1 - x0) = 2 * x1 - x0. With x0 = 2, x1 = 4 and W = 5 that is 1.2, and halfway, at the
		// viewport's edge, u is 0.8.
		v[0].t = {x0 / W, (2.0f * y1 - y0) / H};
		v[1].t = {(2.0f * x1 - x0) / W, y0 / H};
		v[2].t = {x0 / W, y0 / H};
	} else {
		const Vector2 corners[QUAD_VERTICES] = {{x1, y1}, {x1, y0}, {x0, y0}, {x0, y0}, {x0, y1}, {x1, y1}};
		for (unsigned i = 0; i < QUAD_VERTICES; ++i)
			v[i].t = {corners[i].x / W, corners[i].y / H};
	}
	rc->update(_vertices);
}

unsigned FullscreenRenderHelper::instances(ResourceGeneratorIO& io)
{
	// The job's own count stays. render writes that same value back, so it holds from run to run.
	if (_instances == 0)
		return _job.batch_info.instances;
	if (io.modifier_registry) {
		// A number is looked up as an id as well, so an entry under it takes precedence over the
		// number itself. The entry's pointer is the count, not an address.
		auto it = io.modifier_registry->find(IdString32(_instances));
		if (it != io.modifier_registry->end())
			return static_cast<unsigned>(reinterpret_cast<uintptr_t>(it->second));
	}
	// A name is an id, never a count: without its entry there is nothing to draw.
	return _instances_named ? 0 : _instances;
}

void FullscreenRenderHelper::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io, unsigned mip_level)
{
	bool skip = false;
	RenderMaterial* material = lookup_material(io, skip);
	if (skip)
		return;
	ShaderTemplate& t = material ? material->shader() : _shader;
	// Binding comes first because bind_inputs writes into the resources of the context it returns.
	const ShaderTemplate::Context* bound = generator_shader::bind(rc, t, material, io);
	if (!bound)
		return;
	const ShaderTemplate::Context& sc = *bound;
	bind_inputs(io, sc.resources, mip_level);

	rc->begin_state_command(sort_key);
	const generator_targets::Size size = generator_targets::bind(rc, io, _dest_rt, _depth_stencil_target, mip_level);
	// The clear follows the target binding, so it acts on this pass's targets, and it is recorded
	// even when the instance count turns out to be 0.
	if (_clear_flags)
		rc->clear(static_cast<RenderContext::ClearFlags>(_clear_flags));
	const RenderContext::Viewport run_viewport = {io.viewport.x,      io.viewport.y,         io.viewport.width,
	                                              io.viewport.height, io.viewport.min_depth, io.viewport.max_depth};
	rc->set_viewports(1, _respect_dest_viewport ? &run_viewport : &IDENTITY_VIEWPORT);
	rc->end_state_command();

	// A size of 0 would mean a division by zero in the coordinates, so the last ones are kept.
	if (_respect_src_viewport && size.width && size.height)
		update_texture_coordinates(rc, io.viewport, size.width, size.height);

	const unsigned n = instances(io);
	if (n) {
		_job.batch_info.instances = n;
		rc->render(_job, sc, sort_key, 0, 0.0f);
	}

	if (!_respect_dest_viewport) {
		// The next key sorts the restored viewport after the draw, so later commands see the run's
		// viewport again.
		rc->begin_state_command(sort_key + 1);
		rc->set_viewports(1, &run_viewport);
		rc->end_state_command();
	}
}

}  // namespace kelvaron::resource_generator
