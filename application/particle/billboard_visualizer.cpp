/*
 * Turns a cloud's particles into billboard records and passes them to the billboard drawer. The
 * constant data and the batch exist between init and destroy, and _allocated says whether they do:
 * update and render return at once while it is false. update lets write_records fill the buffer
 * the drawer hands out and then uploads either that buffer or a depth-sorted copy; render draws
 * the batch. The sort moves no records while ordering: it sorts 64-bit items, a depth key above a
 * record index, and then copies each record once.
 */
#include "application/particle/billboard_visualizer.h"

#include "application/particle/cloud.h"
#include "application/particle/vertex_writers.h"
#include "application/particle/visualizer_records.h"
#include "application/world/render_world.h"
#include "engine/material/render_material.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace billboard_visualizer_internal {

using particle_system_resource::NONE;
using particle_system_resource::read;

const IdString32 BATCH_TAG("billboard");

// An unsigned key that orders as the float does (NaN aside).
uint32_t ascending_key(float f)
{
	uint32_t bits;
	memcpy(&bits, &f, 4);
	// A negative float has all its bits flipped, so a larger magnitude gives a smaller key; any
	// other only gets its top bit set, which puts it above the negatives. So -2 (0xC0000000) gives
	// 0x3FFFFFFF, -1 gives 0x407FFFFF, 0 gives 0x80000000 and 1 gives 0xBF800000.
	return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Orders items by their upper 32 bits, smallest first, by bytes from the
// least significant; a byte every key shares costs no pass. The result is in
// `items`.
void radix_sort_by_upper_half(uint64_t* items, uint64_t* scratch, unsigned n)
{
	// One walk counts all four key bytes; the counts stay valid for every pass, since a pass
	// reorders the items without changing them.
	unsigned histogram[4][256] = {};
	for (unsigned i = 0; i < n; ++i)
		for (unsigned b = 0; b < 4; ++b)
			++histogram[b][(items[i] >> (32 + 8 * b)) & 0xFF];
	uint64_t* src = items;
	uint64_t* dst = scratch;
	for (unsigned b = 0; b < 4; ++b) {
		const unsigned shift = 32 + 8 * b;
		// Reads the first item, so n must be at least 1. A skipped pass leaves src and dst
		// unswapped.
		if (histogram[b][(src[0] >> shift) & 0xFF] == n)
			continue;
		unsigned start[256];
		unsigned next = 0;
		// Running sums give the first slot of each byte value: counts of 2, 0 and 3 give starts 0,
		// 2 and 2.
		for (unsigned v = 0; v < 256; ++v) {
			start[v] = next;
			next += histogram[b][v];
		}
		// Items are taken in their current order, so equal bytes keep the order of the earlier,
		// less significant passes; the sort depends on that.
		for (unsigned i = 0; i < n; ++i)
			dst[start[(src[i] >> shift) & 0xFF]++] = src[i];
		uint64_t* t = src;
		src = dst;
		dst = t;
	}
	// Each pass that ran swapped the buffers, so after an odd number of them the result lies in
	// the scratch memory.
	if (src != items)
		memcpy(items, src, sizeof(uint64_t) * n);
}

// The declaration of the record's vertex channels, as the drawer declares them
// behind the corner.
VertexDeclaration declaration(const BillboardVisualizerResource& r)
{
	VertexDeclaration d;
	d.n_channels = r.num_vertex_channels;
	for (unsigned i = 0; i < r.num_vertex_channels; ++i) {
		const VertexChannel& c = r.channels[i];
		d.channels[i] = {static_cast<geometry::VertexComponent>(c.component), static_cast<geometry::ChannelType>(c.type),
		                 c.set, c.stream, (c.instance & 1) != 0};
	}
	return d;
}

}  // namespace billboard_visualizer_internal

using namespace billboard_visualizer_internal;

BillboardVisualizer::BillboardVisualizer(const char* record, Allocator& a, const Cloud& cloud,
                                         RenderResourceContext* rrc, RenderMaterialIndex* material_index,
                                         RenderWorld* render_world, IdString64 name)
    : _resource(read<BillboardVisualizerResource>(record)), _record(record), _allocator(a), _material(nullptr), _cd(a),
      _batch(a), _position_offset(NONE), _cloud(cloud), _render_world(render_world), _storage_data(a), _name(name),
      _allocated(false)
{
	_position_offset = visualizer_records::first_vertex_offset(_resource.channels, _resource.num_vertex_channels,
	                                                           particle_system_resource::VC_POSITION);
	// Needed even when init does not run: write_records hands this memory to the writers whether
	// or not anything is allocated for drawing.
	clear_storage();
	if (render_world && rrc)
		init(cloud, rrc, material_index, *render_world);
}

void BillboardVisualizer::clear_storage()
{
	visualizer_records::zeroed(_storage_data, size_t(_resource.storage_stride) * _cloud.resource.capacity);
}

BillboardVisualizer::~BillboardVisualizer()
{
	// The drawer's resources went with destroy; a material made here is only memory.
	_allocator.make_delete(_material);
}

IdString32 BillboardVisualizer::shader_name(const BillboardVisualizerResource& r)
{
	bool pivot = false, rotation = false, color = false;
	for (unsigned i = 0; i < r.num_vertex_channels; ++i) {
		const VertexChannel& c = r.channels[i];
		pivot |= c.component == particle_system_resource::VC_TEXCOORD && c.set == 6;
		rotation |= c.component == particle_system_resource::VC_TEXCOORD && c.set == 1;
		color |= c.component == particle_system_resource::VC_COLOR;
	}
	// The options are appended in a fixed order, whatever the order of the channels: rotation and
	// color without pivot give "billboard:ROTATION:VERTEX_COLOR". The longest name has 37
	// characters and fits.
	char name[64] = "billboard";
	if (pivot)
		strcat(name, ":PIVOT");
	if (rotation)
		strcat(name, ":ROTATION");
	if (color)
		strcat(name, ":VERTEX_COLOR");
	return IdString32(name);
}

void BillboardVisualizer::init(const Cloud& cloud, RenderResourceContext* rrc, RenderMaterialIndex* material_index,
                               RenderWorld& render_world)
{
	_render_world = &render_world;
	billboard_drawer::alloc_constant_data(rrc, _cd);
	RenderMaterial* material = nullptr;
	if (material_index && _resource.material_id != 0) {
		const auto* found = material_index->find(_resource.material_id);
		const bool has = found != material_index->end();
		KV_ASSERT_TEXT(has, "rmi->has(_resource.material_id)", "%s not found in particle effect's material",
		               IdString32(_resource.material_id).to_string());
		// Without its material the batch draws nothing.
		if (has)
			material = found->second;
	} else {
		_material = _allocator.make_new<RenderMaterial>(_allocator);
		const bool success = render_world.shader_manager().init_shader_template(shader_name(_resource), &_material->shader());
		KV_ASSERT_TEXT(success, "success", "Could not init shader template");
		material = _material;
	}
	VertexDeclaration particle_declaration = declaration(_resource);
	billboard_drawer::alloc_billboard_batch(rrc, _batch, material, particle_declaration, _cd);
	// set_render_material_index comes through here too, so a change of materials also restarts the
	// writers' state from zero.
	clear_storage();
	_batch.render_job.batch_tag = BATCH_TAG;
	_batch.render_job.object_tag = material ? material->name() : IdString32();
	_batch.render_job.resource_tag = _name;
	_allocated = true;
}

void BillboardVisualizer::set_render_material_index(RenderResourceContext* rrc, RenderMaterialIndex* material_index)
{
	// Must come before init, which overwrites _material without releasing the one it held.
	destroy(rrc);
	if (_render_world && rrc)
		init(_cloud, rrc, material_index, *_render_world);
}

void BillboardVisualizer::destroy(RenderResourceContext* rrc)
{
	_allocator.make_delete(_material);
	// The destructor passes this pointer to make_delete again, so it must not keep the released
	// address.
	_material = nullptr;
	if (!_allocated)
		return;
	billboard_drawer::dealloc_billboard_batch(rrc, _batch);
	billboard_drawer::dealloc_constant_data(rrc, _cd);
	// material() answers from the batch, which would otherwise still point to a material deleted
	// above.
	_batch.material = nullptr;
	_allocated = false;
}

void BillboardVisualizer::update(RenderContext* rc, float system_t, const Matrix4x4& camera_tm, uint64_t sort_key)
{
	if (!_allocated)
		return;
	char* buffer = static_cast<char*>(billboard_drawer::begin_update_particles(rc, _batch, _cloud.draw_n, sort_key));
	// Lives here and not in write_records because the sorted copy is allocated from it and must
	// last until end_update_particles has taken the records.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	unsigned n = 0;
	const char* records = write_records(buffer, system_t, camera_tm, ta, n);
	billboard_drawer::end_update_particles(rc, _batch, const_cast<char*>(records), n, sort_key);
}

const char* BillboardVisualizer::write_records(char* buffer, float system_t, const Matrix4x4& camera_tm,
                                               Allocator& temp, unsigned& n)
{
	Particles view(_cloud, _cloud.draw_n);
	vertex_writers::write_all(_record + _resource.vertex_writers_offset, _resource.num_vertex_writers, view, buffer,
	                          _resource.stride, _storage_data.begin(), _resource.storage_stride, system_t, camera_tm);
	// Read only after the writers have run, as they may leave fewer particles than draw_n.
	n = view.n;
	// Without a position there is nothing to sort by.
	if (_resource.sort != 1 || _position_offset == NONE || n < 2)
		return buffer;
	char* sorted = static_cast<char*>(temp.allocate(size_t(n) * _resource.stride, 16));
	billboard_records::sort_back_to_front(buffer, n, _resource.stride, _position_offset, camera_tm, sorted);
	return sorted;
}

void BillboardVisualizer::render(RenderContext* rc, RenderCamera* camera, RenderDevice& device, RenderResourceSet& rrs,
                                 float sort_depth, uint64_t sort_key, const shader_helper::ExternalVariableBinder* esc)
{
	if (!_allocated)
		return;
	billboard_drawer::render_billboard_batch(rc, _batch, camera, device, rrs, sort_depth, sort_key, esc);
}

namespace billboard_records {

void sort_back_to_front(const char* records, unsigned n, unsigned stride, unsigned position_offset,
                        const Matrix4x4& camera_tm, char* sorted)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	uint64_t* items = static_cast<uint64_t*>(ta.allocate(sizeof(uint64_t) * n, 8));
	uint64_t* scratch = static_cast<uint64_t*>(ta.allocate(sizeof(uint64_t) * n, 8));
	// The camera's position is in elements 12 to 14; its second axis, elements 4 to 6, serves as
	// the viewing direction.
	const Vector3 c = {camera_tm.v[12], camera_tm.v[13], camera_tm.v[14]};
	const Vector3 f = {camera_tm.v[4], camera_tm.v[5], camera_tm.v[6]};
	const char* position = records + position_offset;
	for (unsigned i = 0; i < n; ++i, position += stride) {
		// The depth is signed, so records behind the camera come last: depths 1, 5 and -2 get the
		// keys 0x407FFFFF, 0x3F5FFFFF and 0xC0000000, which order the records 1, 0, 2.
		const float depth = dot(read<Vector3>(position) - c, f);
		// The farthest first: the largest depth gets the smallest key.
		items[i] = uint64_t(~ascending_key(depth)) << 32 | i;
	}
	radix_sort_by_upper_half(items, scratch, n);
	// The cast keeps the lower half of the item, the record's index. Records are read in depth
	// order while the output is written in sequence, so the two buffers must not overlap.
	for (unsigned k = 0; k < n; ++k)
		memcpy(sorted + size_t(k) * stride, records + size_t(uint32_t(items[k])) * stride, stride);
}

}  // namespace billboard_records

}  // namespace kelvaron
