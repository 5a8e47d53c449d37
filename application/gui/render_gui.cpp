/*
 * Keeps the render side of a GUI: its objects' vertices, gathered into one batch for each pair of
 * layer and material, and draws them. Packages arrive through update, which overwrites an object
 * in place or removes it and adds it again. Removal leaves holes in a batch's bytes, and render
 * closes them with compact before it uploads and draws. Flush empties an immediate GUI for its
 * next set of objects but keeps its batches. A counter shared by all GUIs bounds the vertex bytes
 * they hold together, so each change to a GUI's own count is made to the shared one too.
 */
#include "application/gui/render_gui.h"

#include "application/gui/gui_packages.h"
#include "application/world/render_world.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/render_camera.h"
#include "foundation/error/log.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kelvaron {

namespace render_gui_internal {

constexpr uint32_t VERTEX_SIZE = sizeof(GuiVertex);
const IdString32 SCREEN_SHADER("gui");
const IdString32 WORLD_SHADER("gui:DEPTH_TEST_ENABLED");

// Render worlds apply their packages one at a time, each on whichever thread
// runs its job.
std::atomic<uint64_t> all_vertex_bytes{0};

float length_of(const Vector3& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// Rows are axes here and row 3 is the translation. A GUI's y lies in the vertex z, so callers
// scale rows 0 and 2.
void scale_row(Matrix4x4& m, unsigned row, float s)
{
	for (unsigned j = 0; j < 4; ++j)
		element(m, row, j) *= s;
}

}  // namespace render_gui_internal

using namespace render_gui_internal;

uint32_t RenderGui::TYPE = RenderObject::NOT_INITIALIZED;

// Inside the class the bare name means this function, so the counter is reached through its
// namespace.
uint64_t RenderGui::all_vertex_bytes() { return render_gui_internal::all_vertex_bytes.load(); }

RenderGui::RenderGui(Allocator& a, const Gui& gui, ShaderManager* sm)
    : RenderObject(TYPE), _allocator(a), _shader_manager(sm), _shader(a), _depth_test_shader(a),
      _declaration(nullptr), _device(nullptr), _init(gui.init()), _batches(a), _new_batches(a), _batch_map(a),
      _visibility(Gui::VISIBLE), _objects(a), _free_places(a), _removed_places(a), _place_by_id(a), _vertex_bytes(0),
      _drop_reported(false)
{
	// A shader the data lacks falls back as the manager says; the GUI then
	// draws with whatever the templates are bound to.
	if (_shader_manager) {
		_shader_manager->init_shader_template(SCREEN_SHADER, &_shader);
		_shader_manager->init_shader_template(WORLD_SHADER, &_depth_test_shader);
	} else {
		// Without a manager the templates get only their names.
		_shader.set_name(SCREEN_SHADER);
		_depth_test_shader.set_name(WORLD_SHADER);
	}
}

RenderGui::~RenderGui()
{
	// Both are set by render, so a GUI that was never drawn has nothing to give back to the
	// device.
	if (_declaration && _device) {
		if (RenderResourceContext* rrc = _device->new_resource_context()) {
			rrc->dealloc(_declaration);
			for (Batch* b : _batches)
				if (b->vertices->render_resource_handle != RenderResource::NOT_INITIALIZED)
					rrc->dealloc(b->vertices);
			// The context was handed pointers to the declaration and the streams, so it is
			// dispatched and released before they are deleted below.
			_device->dispatch(1, &rrc);
			_device->release_resource_context(rrc);
		}
	}
	for (Batch* b : _batches) {
		_allocator.make_delete(b->vertices);
		_allocator.make_delete(b);
	}
	_allocator.make_delete(_declaration);
	_shader.release();
	_depth_test_shader.release();
	render_gui_internal::all_vertex_bytes -= _vertex_bytes;
}

// The pointer goes into _objects, so it holds only until the next add, which may move the vector,
// or a flush. An unknown or removed id gives null.
const RenderGui::Object* RenderGui::object(uint32_t id) const
{
	const uint32_t none = ~0u;
	const uint32_t place = _place_by_id.get(id, none);
	return place == none ? nullptr : &_objects[place];
}

void RenderGui::update(unsigned message, const RenderStatePackageHeader* package, RenderWorld& rw)
{
	const char* bytes = reinterpret_cast<const char*>(package);
	if (message == gui_packages::UPDATE_GUI_OBJECT) {
		// Fields are copied out with memcpy, so the package need not be aligned for its struct.
		// The offset of the vertices counts from the package's first byte.
		gui_packages::UpdateGuiObjectPackage p;
		memcpy(&p, bytes, sizeof(p));
		RenderMaterial* material = p.material != RenderStateObject::NOT_INITIALIZED
		                               ? static_cast<RenderMaterial*>(rw.lookup_object(p.material))
		                               : nullptr;
		update_gui_object(p.id, p.layer, p.n_vertices, reinterpret_cast<const GuiVertex*>(bytes + p.vertices_offset),
		                  material);
	} else if (message == gui_packages::UPDATE_INIT) {
		// This also replaces the position and screen size that world_view_projection has shifted
		// for docking, which then starts again from the new values.
		memcpy(static_cast<void*>(&_init), bytes + offsetof(gui_packages::UpdateInitPackage, init), sizeof(_init));
	} else if (message == gui_packages::SET_VISIBILITY) {
		uint32_t v;
		memcpy(&v, bytes + offsetof(gui_packages::SetVisibilityPackage, visibility), sizeof(v));
		_visibility = v == Gui::HIDDEN ? Gui::HIDDEN : Gui::VISIBLE;
	}
}

// An object without vertices is a removal, and removing an unknown id does nothing. Any change of
// size, layer or material moves the object to the end of its batch's bytes, behind those already
// there.
void RenderGui::update_gui_object(uint32_t id, int32_t layer, uint32_t num_vertices, const GuiVertex* data,
                                  RenderMaterial* material)
{
	const uint32_t none = ~0u;
	const uint32_t place = _place_by_id.get(id, none);
	Object cur;
	cur.id = id;
	cur.layer = uint32_t(layer);
	cur.material = material;
	cur.size = num_vertices * VERTEX_SIZE;
	const bool had = place != none;
	const bool has = cur.size != 0;
	if (!had && !has)
		return;
	if (had) {
		const Object& old = _objects[place];
		// With the same size and the same batch the bytes fit where the old ones lie, so offsets,
		// counts and the order in the batch all stay. The batch's bounds are not recomputed on
		// this path.
		if (has && old.size == cur.size && old.layer == cur.layer && old.material == cur.material) {
			memcpy(old.batch->vertex_data.begin() + old.offset, data, cur.size);
			old.batch->dirty = true;
			return;
		}
		remove(place);
	}
	// The old version is already removed, so its bytes are not counted twice, and an object that
	// does not fit disappears rather than showing old contents. The warning comes once until the
	// next flush.
	if (has && render_gui_internal::all_vertex_bytes + cur.size > MAX_VERTEX_BYTES) {
		if (!_drop_reported)
			logging::warning("Gui", "GUI objects would hold more than %llu MiB of vertices: object %u is not drawn",
			                 static_cast<unsigned long long>(MAX_VERTEX_BYTES >> 20), id);
		_drop_reported = true;
		return;
	}
	if (has)
		add(cur, data, num_vertices);
}

// The object's bytes stay as a hole until compact moves the bytes behind it
// (and the offsets of the objects there) down: moving them at every removal
// costs a walk of the batch each, which a frame removing many objects from a
// large batch cannot pay.
void RenderGui::remove(uint32_t place)
{
	Object& old = _objects[place];
	Batch& b = *old.batch;
	// A quad of 6 vertices takes 6 from the vertex counts and 2 from the primitives. The counts
	// then no longer match the bytes, which still include the hole, so compact must run before the
	// batch is drawn.
	const uint32_t n = old.size / VERTEX_SIZE;
	b.render_job.batch_info.primitives -= n / 3;
	b.render_job.batch_info.vertices -= n;
	b.vertices->vertices -= n;
	b.removed_bytes += old.size;
	b.dirty = true;
	_vertex_bytes -= old.size;
	render_gui_internal::all_vertex_bytes -= old.size;
	_place_by_id.erase(old.id);
	// Still listed by its batch, which compact tells by the size.
	old.size = 0;
	// Not free yet: the batch still lists this place, and an object put there before compact would
	// be listed twice or by the wrong batch.
	_removed_places.push_back(place);
}

void RenderGui::compact()
{
	for (Batch* b : _batches) {
		if (b->removed_bytes == 0)
			continue;
		// The live objects in the order their bytes lie, each run of them
		// between two holes moved down in one step to where the ones before
		// it end.
		char* base = b->vertex_data.begin();
		// With 216-byte objects at 0, 216 and 432 and the middle one removed, the first run stays
		// at 0. The third object's offset is not 216, so a new run starts with run_from 432 and
		// run_to 216; the object gets offset 216, its bytes move down after the loop, and 432
		// bytes remain.
		uint32_t run_from = 0, run_to = 0, run_size = 0, kept = 0;
		for (uint32_t place : b->objects) {
			Object& o = _objects[place];
			if (o.size == 0)
				continue;
			// The list is filtered in place: kept never passes the entry being read.
			b->objects[kept++] = place;
			if (o.offset != run_from + run_size) {
				if (run_size && run_from != run_to)
					memmove(base + run_to, base + run_from, run_size);
				// Runs before the object's offset is rewritten, because run_from needs the place
				// where its bytes still lie.
				run_to += run_size;
				run_from = o.offset;
				run_size = 0;
			}
			o.offset = run_to + run_size;
			run_size += o.size;
		}
		if (run_size && run_from != run_to)
			memmove(base + run_to, base + run_from, run_size);
		b->objects.resize(kept);
		b->vertex_data.resize(run_to + run_size);
		b->removed_bytes = 0;
		b->dirty = true;
	}
	// No batch lists the removed objects' places any more.
	for (uint32_t place : _removed_places)
		_free_places.push_back(place);
	_removed_places.clear();
}

void RenderGui::add(const Object& object, const GuiVertex* data, uint32_t num_vertices)
{
	// Batches are allocated one by one and held by pointer, so this reference and the objects'
	// batch pointers survive growth of the batch list.
	Batch& b = *batch_lookup(int32_t(object.layer), object.material);
	uint32_t place;
	if (!_free_places.empty()) {
		place = _free_places.back();
		_free_places.pop_back();
	} else {
		place = _objects.size();
		_objects.resize(place + 1);
	}
	// Taken only after the resize above, which may move the objects.
	Object& cur = _objects[place];
	cur = object;
	cur.batch = &b;
	// Read before the bytes grow, so it is where this object begins.
	cur.offset = b.vertex_data.size();
	_place_by_id[cur.id] = place;
	_vertex_bytes += cur.size;
	render_gui_internal::all_vertex_bytes += cur.size;
	b.vertex_data.resize(b.vertex_data.size() + cur.size);
	memcpy(b.vertex_data.begin() + cur.offset, data, cur.size);
	b.render_job.batch_info.primitives += num_vertices / 3;
	b.render_job.batch_info.vertices += num_vertices;
	b.vertices->vertices += num_vertices;
	BoundingVolume bv = bounding_volume_empty();
	for (uint32_t i = 0; i < num_vertices; ++i) {
		Vector3 p;
		memcpy(&p, reinterpret_cast<const char*>(data) + i * VERTEX_SIZE, sizeof(p));
		bv.min = {p.x < bv.min.x ? p.x : bv.min.x, p.y < bv.min.y ? p.y : bv.min.y, p.z < bv.min.z ? p.z : bv.min.z};
		bv.max = {p.x > bv.max.x ? p.x : bv.max.x, p.y > bv.max.y ? p.y : bv.max.y, p.z > bv.max.z ? p.z : bv.max.z};
		// The radius is the greatest distance of a vertex from the origin, not from the middle of
		// the box.
		const float r = length_of(p);
		bv.radius = r > bv.radius ? r : bv.radius;
	}
	// Bounds only grow until flush resets them, so after a removal they may be larger than what is
	// left.
	b.bounds = bounding_volume_union(b.bounds, bv);
	b.dirty = true;
	// The bytes and the list are both appended to, which keeps the list in order of offset, as
	// compact needs.
	b.objects.push_back(place);
}

RenderGui::Batch* RenderGui::batch_lookup(int32_t layer, RenderMaterial* material)
{
	BatchKey key;
	// Clears any padding as well, so that equal layers and materials give keys with equal bytes.
	memset(&key, 0, sizeof(key));
	key.layer = layer;
	key.material = material;
	Batch* none = nullptr;
	if (Batch* found = _batch_map.get(key, none))
		return found;
	Batch* b = _allocator.make_new<Batch>(_allocator);
	_batches.push_back(b);
	// Render allocates the stream and fills in the job's resources later, as there is no resource
	// context here.
	_new_batches.push_back(b);
	_batch_map[key] = b;
	b->render_job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 0, 0, 0);
	// The stream keeps a pointer to the batch's own vertex_data, so later resizes need no new
	// stream.
	b->vertices = _allocator.make_new<VertexStream>(geometry::UPDATABLE, 0u, VERTEX_SIZE, &b->vertex_data);
	b->layer = layer;
	b->material = material;
	b->dirty = true;
	b->bounds = bounding_volume_empty();
	// Higher layers get smaller depths. Layer 0 gives 0.1 on the screen and 0.2 in the world;
	// layer 500 gives 0.05 and 0.15. Layers from 0 to 1000 thus keep the two kinds in separate
	// ranges that meet at 0.1.
	const float d = (1000.0f - float(layer)) / 1000.0f;
	b->sort_depth = _init.screen ? 0.1f * d : 0.1f + 0.1f * d;
	return b;
}

void RenderGui::world_view_projection(RenderCamera& camera, const RenderViewport* viewport, Matrix4x4& world,
                                      Matrix4x4& view, Matrix4x4& proj)
{
	if (!_init.screen) {
		world = _init.tm;
		scale_row(world, 0, 1.0f / _init.width);
		scale_row(world, 2, 1.0f / _init.height);
		view = camera.view();
		proj = camera.projection();
		return;
	}
	const float w = camera.width(), h = camera.height(), a = camera.aspect();
	// A shadow map has no viewport: the GUI then takes the whole view.
	const float vh = viewport ? viewport->viewport_data().height : 1.0f;
	// Moving x by the change in width keeps the distance to the right edge: from 1600 to 1920 it
	// grows by 320. Storing the new width makes the shift happen once for each change. The top
	// edge works alike with y.
	if (w != _init.screen_width && _init.dock_right) {
		_init.x += w - _init.screen_width;
		_init.screen_width = w;
	}
	if (h != _init.screen_height && _init.dock_top) {
		_init.y += h - _init.screen_height;
		_init.screen_height = h;
	}
	world = matrix4x4_identity();
	// Units become fractions of the view's height. Dividing by the viewport's height as well makes
	// a unit 1/500 instead of 1/1000 when h is 1000 and vh is 0.5.
	scale_row(world, 0, _init.w_scale / (h * vh));
	scale_row(world, 2, _init.h_scale / (h * vh));
	// The shift here and the one in the projection together put x = 0 at the left edge. With h
	// 1000 and a 1.6 it gives -0.3, which the projection turns into 1.25 * -0.3 - 0.625 = -1; x =
	// 1600 gives 1.3 and then 1.
	element(world, 3, 0) = (_init.x - (a * h - h) / 2.0f) / h;
	element(world, 3, 2) = _init.y / h;
	view = matrix4x4_identity();
	// Only the terms set below are not zero, so vertex z becomes clip y and every vertex has clip
	// depth 0. Layers on the screen are therefore not told apart by clip depth.
	proj = matrix4x4_zero();
	element(proj, 0, 0) = 2.0f / a;
	element(proj, 2, 1) = 2.0f;
	element(proj, 3, 0) = -1.0f / a;
	element(proj, 3, 1) = -1.0f;
	element(proj, 3, 3) = 1.0f;
}

void RenderGui::render(RenderContext* rc, RenderResourceContext* rrc, RenderCamera* camera, RenderViewport* viewport,
                       RenderDevice* device, RenderResourceSet* rrs, uint64_t sort_key,
                       const shader_helper::ExternalVariableBinder* external_constants)
{
	if (_visibility == Gui::HIDDEN || !rc || !camera)
		return;
	// Has to come before any upload, since the primitive counts already leave out the removed
	// objects.
	compact();
	// Kept for the destructor, which has no device handed to it.
	_device = device;
	if (!_declaration) {
		const VertexDeclaration::Channel channels[4] = {
		    {geometry::VC_POSITION, geometry::CT_FLOAT3, 0, 0, false},
		    {geometry::VC_NORMAL, geometry::CT_FLOAT3, 0, 0, false},
		    {geometry::VC_COLOR, geometry::CT_UBYTE4, 0, 0, false},
		    {geometry::VC_TEXCOORD, geometry::CT_FLOAT2, 0, 0, false},
		};
		_declaration = _allocator.make_new<VertexDeclaration>(4u, channels);
		if (rrc)
			rrc->alloc_vertex_declaration(_declaration);
	}
	for (Batch* b : _new_batches) {
		if (rrc)
			rrc->alloc_vertex_stream(b->vertices);
		b->render_job.resources.push_back(*static_cast<RenderResource*>(b->vertices));
		b->render_job.resources.push_back(*static_cast<RenderResource*>(_declaration));
	}
	// Emptied so that no batch gets its stream and declaration added to its job a second time.
	_new_batches.clear();

	shader_helper::ObjectVariableBinder::Context c;
	world_view_projection(*camera, viewport, c.world, c.view, c.proj);
	// The last transform equals the current one, so a moving GUI shows no motion between frames.
	c.last_world = c.world;
	c.device = device;
	c.resource_set = rrs;
	c.external_constants = external_constants;
	const shader_pass_branching::Flags no_branch = 0;
	c.branch_key = &no_branch;
	c.forward_light_flag = 0;
	const unsigned context_id = rc->shader_context();
	for (Batch* b : _batches) {
		// Emptied batches stay for reuse by batch_lookup and are passed over here.
		if (b->render_job.batch_info.primitives == 0)
			continue;
		c.material = b->material;
		c.bv = _init.screen ? nullptr : &b->bounds;
		// Nothing marks a batch clean again: every batch is uploaded each time
		// it is drawn, whether or not it changed.
		if (b->dirty)
			rc->update(b->vertices);
		// An object's own material comes first; without one, a GUI in the world takes the
		// depth-tested shader and a screen GUI the plain one.
		const ShaderTemplate& t =
		    b->material ? b->material->shader() : _init.screen ? _shader : _depth_test_shader;
		if (!t.has_context(context_id))
			continue;
		const ShaderTemplate::Context& sc = t.context_entry(context_id);
		if (!sc.shader || !sc.resources)
			continue;
		// The draw's own copy of the data block takes the per-object values,
		// so that two views recording at once never share one.
		ShaderResources resources = *sc.resources;
		c.resources = &resources;
		void* data = rc->render(b->render_job, sc, sort_key, 0, b->sort_depth);
		if (!data)
			continue;
		// The values can be bound only now, because the block they are written to comes from the
		// draw just queued.
		resources.data = data;
		sc.shader->object_variable_binder().update(c);
	}
}

void RenderGui::flush()
{
	// Done for every GUI, so a retained one may warn again too, though it keeps its objects.
	_drop_reported = false;
	if (!_init.immediate)
		return;
	_place_by_id.clear();
	_objects.clear();
	// These places index the vector just emptied; one left here would send the next add past its
	// end.
	_free_places.clear();
	_removed_places.clear();
	// The GUI's share leaves the common counter before its own count is zeroed, or the amount
	// would be lost.
	render_gui_internal::all_vertex_bytes -= _vertex_bytes;
	_vertex_bytes = 0;
	// Batches keep their stream, resources and map entry, so the same layers and materials need no
	// new allocation next time.
	for (Batch* b : _batches) {
		b->objects.clear();
		b->vertex_data.resize(0);
		b->removed_bytes = 0;
		b->render_job.batch_info.primitives = 0;
		b->render_job.batch_info.vertices = 0;
		b->vertices->vertices = 0;
		b->dirty = true;
		b->bounds = bounding_volume_empty();
	}
}

}  // namespace kelvaron
