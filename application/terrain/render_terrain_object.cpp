/*
 * Draws a terrain as many instances of one constant grid patch. The constructor copies state from
 * the terrain object, patch_materials turns material handles into pointers, and alloc_resources
 * sets up the grid and a reusable job; after that, update replaces layers or pass flags and render
 * can run for a view. render picks patches, fills in the base material's shader variables, writes
 * the instance records and records the draw. The instance data, buffer size and instance count are
 * members that a later draw overwrites.
 */
#include "application/terrain/render_terrain_object.h"

#include "application/terrain/terrain_grid.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/texture.h"
#include "engine/scene/render_camera.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cstring>

namespace kelvaron {

unsigned RenderTerrainObject::TYPE = RenderObject::NOT_INITIALIZED;

namespace render_terrain_object_internal {

// The constant at every offset its handle lists.
template <class T>
void write_constant(ShaderResources& r, const char* name, const T& value)
{
	// Offsets of ~0u mark places without the constant and are skipped. The offsets count bytes
	// from r.data, so r.data must already point at the block to be filled.
	const shader_helper::ConstantHandle h = shader_helper::lookup(IdString32(name), &r);
	for (unsigned offset : h.offsets)
		if (offset != ~0u)
			memcpy(static_cast<char*>(r.data) + offset, &value, sizeof(value));
}

// A shader that lacks the name yields no slot, and the write is skipped. The handle goes into the
// data block itself, like a constant.
void write_resource(ShaderResources& r, const char* name, RenderResource::Handle handle)
{
	if (void* slot = shader_helper::lookup(name, &r))
		memcpy(slot, &handle, sizeof(handle));
}

bool is_render_target(const Texture* t)
{
	return t->type == RenderResource::RENDER_TARGET || t->type == RenderResource::DEPENDENT_RENDER_TARGET ||
	       t->type == RenderResource::BACK_BUFFER_WRAPPER;
}

}  // namespace render_terrain_object_internal

using namespace render_terrain_object_internal;

float render_terrain_object::sort_depth(float average_depth, float far_range)
{
	// An average of 250 with a far range of 1000 gives 0.25, and 1500 is clamped to 1. A far range
	// of zero or less gives 1, and so does a NaN, which fails both range tests and is caught by d
	// == d being false.
	const float d = far_range > 0.0f ? average_depth / far_range : 1.0f;
	return d < 0.0f ? 0.0f : (d > 1.0f || !(d == d) ? 1.0f : d);
}

// Layers, flags and bounds are copied, but _nodes points at the terrain's own quadtree, so that
// vector must outlive this object and must not change while a view is being selected.
RenderTerrainObject::RenderTerrainObject(TerrainObject& terrain, RenderInterface* ri, WorldRenderInterface*,
                                         Allocator& allocator)
    : RenderObject(TYPE), _allocator(allocator), _ri(ri),
      _node(terrain.node().index(),
            terrain.node().valid() ? terrain.node().scene_graph().render_handle : RenderStateObject::NOT_INITIALIZED),
      _bounding_volume(terrain.bounding_volume()), _flags(terrain.flags()), _nodes(&terrain.nodes()),
      _layers(terrain.layers()), _shader_pass_flags(terrain.shader_pass_flags()), _materials(allocator),
      _debug_lines(nullptr), _job(allocator), _patch(allocator),
      _in_culling_lists(false)
{
	// Only handles are stored at this point; patch_materials later replaces them with pointers.
	// The map is sorted once after the last insert, ready for the lookup by name in render.
	for (const auto& e : terrain.materials()) {
		Material m;
		m.handle = e.second->render_handle;
		_materials.insert(e.first, m);
	}
	_materials.sort();
}

RenderTerrainObject::~RenderTerrainObject() {}

void RenderTerrainObject::patch_materials(RenderObjectLookup* lookup)
{
	for (auto& e : _materials) {
		// handle and ptr share the same storage in the union, so the handle is read out before ptr
		// is written. A second pass over the same entries would take pointer bits for a handle.
		const unsigned handle = e.second.handle;
		void* object = handle != RenderStateObject::NOT_INITIALIZED ? lookup->lookup_object(handle) : nullptr;
		// Only a render material is drawn with; a clone whose kind has no render
		// side here leaves the entry empty.
		RenderObject* ro = static_cast<RenderObject*>(object);
		e.second.ptr = ro && ro->type == RenderMaterial::TYPE ? static_cast<RenderMaterial*>(ro) : nullptr;
	}
}

void RenderTerrainObject::alloc_resources(RenderResourceContext* rrc)
{
	// A patch of 32 cells needs 33 vertices a side: 33 * 33 = 1089 in all, which 16-bit indices
	// can address.
	constexpr unsigned SIDE = TerrainData::PATCH_SIZE + 1;
	ConstantPatchData& p = _patch;
	VertexDeclaration::Channel channel{geometry::VC_POSITION, geometry::CT_FLOAT2, 0, 0, false};
	p.vertex_declaration = VertexDeclaration(1, &channel);
	terrain_grid::generate_patch(p.vertices, p.indices);
	// The stride of 8 bytes is the two floats of the position channel declared above. The stream
	// refers to the array inside _patch.
	p.vertex_stream = VertexStream(geometry::STATIC, SIDE * SIDE, 8, &p.vertices);
	p.index_stream.validity = geometry::STATIC;
	p.index_stream.format = IndexStream::INDEX16;
	p.index_stream.stream_type = geometry::ARRAY;
	// The index array is counted in bytes, two for each 16-bit index.
	p.index_stream.indices = p.indices.size() / 2;
	p.index_stream.index_data = &p.indices;
	p.instance_buffer.size = 0;
	p.instance_buffer.view_type = raw_buffer::VT_FLOAT4;
	p.instance_buffer.buffer_data = &p.instance_data;
	// Rewritten by every draw: a dynamic buffer, whose mapped bytes the device
	// reads for the frame and never takes for memory of its own to free.
	p.instance_buffer.validity = raw_buffer::DYNAMIC;

	rrc->alloc(&p.index_stream);
	rrc->alloc(&p.vertex_stream);
	rrc->alloc(&p.vertex_declaration);
	rrc->alloc(&p.instance_buffer);

	// The job copies resource handles below, so the allocations have to come first. The instance
	// count of 1 is a placeholder that render replaces with the number of patches.
	_job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, p.index_stream.indices / 3, 0, SIDE * SIDE);
	_job.batch_info.instances = 1;
	// Emptied first, so that allocating again does not leave the earlier handles in the list.
	_job.resources.resize(0);
	_job.resources.push_back(RenderResource(p.vertex_declaration.type, p.vertex_declaration.render_resource_handle));
	_job.resources.push_back(RenderResource(p.vertex_stream.type, p.vertex_stream.render_resource_handle));
	_job.resources.push_back(RenderResource(p.index_stream.type, p.index_stream.render_resource_handle));
}

// _job still lists the old handles afterwards, so nothing may be drawn until alloc_resources has
// run again.
void RenderTerrainObject::dealloc_resources(RenderResourceContext* rrc)
{
	rrc->dealloc(&_patch.index_stream);
	rrc->dealloc(&_patch.vertex_stream);
	rrc->dealloc(&_patch.vertex_declaration);
	rrc->dealloc(&_patch.instance_buffer);
}

void RenderTerrainObject::update(unsigned message, const RenderStatePackageHeader* package)
{
	if (message == TerrainObject::LAYERS_DATA) {
		memcpy(&_layers, &reinterpret_cast<const TerrainObject::LayersDataPackage*>(package)->layers_data,
		       sizeof(_layers));
		// render walks the layers by this count, so it is limited here, where new data arrives.
		if (_layers.n_layers > TerrainData::MAX_LAYERS)
			_layers.n_layers = TerrainData::MAX_LAYERS;
	} else if (message == TerrainObject::SET_SHADER_PASS_FLAGS) {
		memcpy(&_shader_pass_flags, &reinterpret_cast<const TerrainObject::SetShaderPassFlagsPackage*>(package)->flags,
		       sizeof(_shader_pass_flags));
	}
}

bool RenderTerrainObject::select_patches(const RenderParams& p, const Matrix4x4& wtm, const Vector3& lod_camera_pos,
                                         terrain::Patches& patches) const
{
	// A terrain without its root node has nothing to draw.
	if (_nodes->empty())
		return false;
	// Transforms apply left to right: terrain to world, to view, to clip space. The frustum comes
	// from the cull camera, while the near plane below comes from the view camera and the detail
	// position from the LOD camera, so the three may differ.
	const Matrix4x4I terrain_to_view_proj = matrix4x4i(wtm * p.cull_camera->view() * p.cull_camera->projection());
	const Vector3& mn = _bounding_volume.min;
	const Vector3& mx = _bounding_volume.max;
	// Selection starts at node 0 with no offset and the full x and y extent of the bounds, so
	// patch offsets and sizes come out in the terrain's own space.
	terrain::select_nodes(&patches, _nodes->begin(), 0, {0, 0, 0}, {mx.x - mn.x, mx.y - mn.y}, 0, terrain_to_view_proj,
	                      lod_camera_pos, p.view_camera->frustum().planes[CameraFrustum::NEAR_PLANE], mx.x - mn.x);
	if (patches.empty())
		return false;

	const culling::PrepareOccludersIO* occ = p.occlusion_culling;
	if (occ && occ->n_occluders != 0 && p.job_manager) {
		culling::Objects src(patches.allocator()), dest(patches.allocator());
		src.resize(patches.size());
		dest.resize(patches.size());
		for (unsigned i = 0; i < patches.size(); ++i) {
			src[i] = patches[i].cullable_object;
			// The id is the patch's index, which leads from a culled object back to its patch
			// whatever place it takes in dest.
			src[i].id = i;
		}
		culling::OcclusionCullIO io = culling::occlusion_cull_io(dest.begin(), src.begin(), src.size(), *occ);
		// src and dest are locals that the jobs work on, so the wait must end before dest is read
		// or either array goes away.
		p.job_manager->wait(culling::occlusion_cull(&io, *p.job_manager));
		terrain::Patches kept(patches.allocator());
		for (const culling::Object& o : dest)
			if (!culling::failed_visibility_test(o) && o.id < patches.size())
				kept.push_back(patches[o.id]);
		patches.swap(kept);
		if (patches.empty())
			return false;
	}
	// Sorted last, because the occlusion pass rebuilds the list in the order of dest.
	std::sort(patches.begin(), patches.end(), terrain::DepthSortPredicate());
	return true;
}

void RenderTerrainObject::render(RenderParams* params)
{
	RenderParams& p = *params;
	if (!p.rc || !p.view_camera || !p.cull_camera || !p.lod_camera || !_node.scene_graph())
		return;
	const Matrix4x4& wtm = _node.world();
	// Holds the patch list and the shader data block for this call only. It is declared before
	// them so that it is destroyed after them.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	terrain::Patches patches(ta);
	// Level of detail depends only on the position over the terrain.
	Vector3 lod_camera_pos = transform(inverse(wtm), translation(p.lod_camera->world()));
	lod_camera_pos.z = 0.0f;
	if (!select_patches(p, wtm, lod_camera_pos, patches))
		return;

	// A base material that is not in the map, or whose entry patch_materials left empty, means the
	// terrain is not drawn.
	const auto* entry = _materials.find(_layers.base_material);
	RenderMaterial* material = entry != _materials.end() ? entry->second.ptr : nullptr;
	if (!material)
		return;
	const unsigned context_id = p.rc->shader_context();
	if (!material->shader().has_context(context_id))
		return;
	const ShaderTemplate::Context& sc = material->shader().context_entry(context_id);
	if (!sc.shader || !sc.resources)
		return;

	// The variables are written into a copy of the shader's data block and
	// copied into the draw once it is recorded, since the draw's flags depend
	// on what the binder writes.
	ShaderResources resources = *sc.resources;
	// Without reflection the size is 0: no variables are written and the draw is recorded without
	// data.
	const unsigned data_size = resources.resource_reflection ? resources.resource_reflection->size : 0;
	Array<char> block(ta);
	block.resize(data_size);
	if (data_size && sc.resources->data)
		memcpy(block.begin(), sc.resources->data, data_size);
	// From here the writes land in the local block, which already holds the shader's defaults, and
	// the shared block in sc.resources stays unchanged for other draws.
	resources.data = block.begin();

	shader_pass_branching::Flags branch_key = 0;
	shader_helper::ObjectVariableBinder::Context c;
	c.device = p.device;
	c.resources = &resources;
	c.material = material;
	c.resource_set = p.rrs;
	c.external_constants = p.external_constants;
	c.bv = nullptr;
	// The binder reports shader branches through this pointer, so update must run before the flags
	// are combined further down.
	c.branch_key = &branch_key;
	c.forward_light_flag = 0;
	c.world = wtm;
	c.view = p.view_camera->view();
	c.proj = p.view_camera->projection();
	// The previous world matrix is the present one, so the shader sees no movement of the terrain
	// itself.
	c.last_world = wtm;
	if (data_size)
		sc.shader->object_variable_binder().update(c);

	if (data_size) {
		// The height map is taken from layer 0 by position, without looking at the layer's type.
		const Texture* hmap = _layers.n_layers > 0 ? _layers.layers[0].texture : nullptr;
		RenderResource::Handle hmap_handle = 0;
		if (hmap) {
			const Texture* t = hmap;
			// A render target's handle is asked of the device; other textures carry their own.
			if (is_render_target(hmap) && p.device)
				t = p.device->render_target(static_cast<const RenderTarget*>(hmap), 0xFFFFFFFFu);
			hmap_handle = t->render_resource_handle;
		}
		write_resource(resources, "hmap", hmap_handle);
		// The first material layer that has a texture supplies the blend mask. With none, the slot
		// keeps the value copied from the shader's defaults.
		for (unsigned i = 0; i < _layers.n_layers; ++i) {
			const TerrainObject::LayersData::Layer& l = _layers.layers[i];
			if (l.type == TerrainData::Layer::MATERIAL && l.texture) {
				write_resource(resources, "blend_mask", l.texture->render_resource_handle);
				break;
			}
		}
		// Without a height map the size counts as 1 by 1, which keeps the inverse finite. A width
		// of 1024 gives an inverse of about 0.00098.
		const float w = hmap ? static_cast<float>(hmap->format.width) : 1.0f;
		const float h = hmap ? static_cast<float>(hmap->format.height) : 1.0f;
		const Vector3& mn = _bounding_volume.min;
		const Vector3& mx = _bounding_volume.max;
		write_constant(resources, "hmap_size", Vector2{w, h});
		write_constant(resources, "inv_hmap_size", Vector2{1.0f / w, 1.0f / h});
		write_constant(resources, "terrain_size", Vector3{mx.x - mn.x, mx.y - mn.y, mx.z - mn.z});
		// The same flattened terrain-space position that chose the patches, so the shader measures
		// from the point the selection used.
		write_constant(resources, "lod_camera_pos", lod_camera_pos);
		write_resource(resources, "idata", _patch.instance_buffer.render_resource_handle);
	}

	const shader_pass_branching::Flags flags = _shader_pass_flags | material->shader_pass_flags() | branch_key;

	const unsigned n = patches.size();
	// select_patches returned true, so n is at least 1 and the average below never divides by
	// zero. Three patches take 3 * 32 = 96 bytes.
	_patch.instance_data.resize(n * sizeof(InstanceData));
	_patch.instance_buffer.size = n * sizeof(InstanceData);
	_job.batch_info.instances = n;
	float depth_sum = 0.0f;
	for (unsigned i = 0; i < n; ++i) {
		const terrain::Patch& patch = patches[i];
		InstanceData d;
		d.node_pos[0] = patch.offset.x;
		d.node_pos[1] = patch.offset.y;
		d.node_size[0] = patch.scale.x;
		d.node_size[1] = patch.scale.y;
		d.start_morph = patch.start_morph;
		d.morph_distance = patch.morph_distance;
		// Written, so the GPU never reads what the array's memory held before.
		d.scale = 0.0f;
		d.lod = static_cast<float>(patch.subd_level);
		memcpy(_patch.instance_data.begin() + i * sizeof(InstanceData), &d, sizeof(d));
		// A negative distance counts as 0: distances of -4, 10 and 20 add up to 30 and average 10.
		depth_sum += std::max(patch.camera_distance, 0.0f);
	}
	const float average_depth = depth_sum / static_cast<float>(n);

	// The upload is recorded with the same sort key, shader context and flags as the draw that
	// reads it.
	if (void* mapped = p.rc->map_write(&_patch.instance_buffer, p.sort_key, &sc, flags)) {
		memcpy(mapped, _patch.instance_data.begin(), _patch.instance_data.size());
		p.rc->unmap(mapped);
	}
	const float depth = render_terrain_object::sort_depth(average_depth, p.view_camera->camera_data().far_range);
	// render hands back the draw's own data block, or null when there is none to fill; the
	// finished variables are copied there because the local block ends with this call.
	if (void* data = p.rc->render(_job, sc, p.sort_key, flags, depth))
		if (data_size)
			memcpy(data, block.begin(), data_size);
}

}  // namespace kelvaron
