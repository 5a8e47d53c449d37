/*
 * Keeps the render side of decals: one vertex ring per drawer, with a queue of surfaces that says
 * which run of vertices belongs to which decal. update() applies packages by writing vertices or
 * changing per-handle state. render() uploads rings marked dirty, calls plan() to age the
 * surfaces, build their matrices and merge neighbouring runs into draws, then fills the shader
 * constants and issues the draws. Visibility and custom parameters are indexed by decal handle and
 * shared by all drawers. alloc_resources() has to run before the first render(), and
 * lookup_renderables() before a drawer has a material to draw with.
 */
#include "application/rendering/render_decal_drawer_manager.h"

#include "application/world/render_world.h"
#include "engine/material/render_material.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/scene/render_camera.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace kelvaron {

namespace render_decal_drawer_manager_internal {

// A power of two, so repeated subtraction from 1.0 stays exact in a float and each draw gets its
// own depth value.
const float DEPTH_STEP = 1.0f / 65536.0f;

// Channels 0 to 3 are the 11 floats of a decal vertex; channel 4 is the single float in the second
// stream, the surface's instance id. Must match the stream order in alloc_resources().
VertexDeclaration decal_declaration()
{
	using namespace geometry;
	VertexDeclaration d;
	d.channels[0] = {VC_POSITION, CT_FLOAT3, 0, 0, false};
	d.channels[1] = {VC_TEXCOORD, CT_FLOAT2, 0, 0, false};
	d.channels[2] = {VC_TANGENT, CT_FLOAT3, 0, 0, false};
	d.channels[3] = {VC_BINORMAL, CT_FLOAT3, 0, 0, false};
	d.channels[4] = {VC_TEXCOORD, CT_FLOAT1, 1, 1, false};
	d.n_channels = 5;
	return d;
}

Matrix4x4 transposed(const Matrix4x4& m)
{
	Matrix4x4 t;
	for (unsigned r = 0; r < 4; ++r)
		for (unsigned c = 0; c < 4; ++c)
			t.v[c * 4 + r] = m.v[r * 4 + c];
	return t;
}

}  // namespace render_decal_drawer_manager_internal

using namespace render_decal_drawer_manager_internal;

RenderDecalDrawerManager::Drawer::Drawer(Allocator& a)
    : material_handle(RenderStateObject::NOT_INITIALIZED), material(nullptr), sustain(0), release(0), job(a),
      write_voffset(0), n_vertices(0), vdata(a), vdirty(false), idata(a), idirty(false), surfaces(a), instance_id(0)
{
}

RenderDecalDrawerManager::RenderDecalDrawerManager(Allocator& a, const DrawerSetup* drawers, unsigned n_drawers)
    : _allocator(a), _decal_drawers(a), _active_handles(a), _delta_time(0.0f), _custom_params(a)
{
	for (unsigned i = 0; i < n_drawers; ++i) {
		// Made one by one on the allocator, so a drawer keeps its address when the list grows: the
		// streams below are given pointers to its vdata and idata.
		Drawer* d = a.make_new<Drawer>(a);
		d->material_handle = drawers[i].material_handle;
		d->sustain = drawers[i].sustain;
		d->release = drawers[i].release;
		// Rounds up: a pool one byte larger than two vertices' worth gives 3 vertices.
		d->n_vertices = (drawers[i].pool_size + POOL_BYTES_PER_VERTEX - 1) / POOL_BYTES_PER_VERTEX;
		d->vstream = VertexStream(geometry::UPDATABLE, 0, sizeof(decal::Vertex), &d->vdata);
		d->istream = VertexStream(geometry::UPDATABLE, 0, sizeof(float), &d->idata);
		_decal_drawers.push_back(d);
	}
}

RenderDecalDrawerManager::~RenderDecalDrawerManager()
{
	for (Drawer* d : _decal_drawers)
		_allocator.make_delete(d);
}

void RenderDecalDrawerManager::alloc_resources(RenderResourceContext* rrc)
{
	_vertex_declaration = decal_declaration();
	rrc->alloc_vertex_declaration(&_vertex_declaration);
	for (Drawer* d : _decal_drawers) {
		rrc->alloc_vertex_stream(&d->vstream);
		rrc->alloc_vertex_stream(&d->istream);
		d->job.resources.push_back(d->vstream);
		d->job.resources.push_back(d->istream);
		d->job.resources.push_back(_vertex_declaration);
	}
}

void RenderDecalDrawerManager::dealloc_resources(RenderResourceContext* rrc)
{
	rrc->dealloc(&_vertex_declaration);
	for (Drawer* d : _decal_drawers) {
		rrc->dealloc(&d->vstream);
		rrc->dealloc(&d->istream);
	}
}

void RenderDecalDrawerManager::lookup_renderables(RenderWorld* world)
{
	for (Drawer* d : _decal_drawers)
		d->material = static_cast<RenderMaterial*>(world->lookup_object(d->material_handle));
}

// A run of vertices is never split across the end of the ring, and a decal larger than the whole
// ring is dropped before anything is stored.
void RenderDecalDrawerManager::add_decal(const decal::DecalPackage& p, RenderPlugInterface::UpdateParameters* params)
{
	// A drawer the main side never made is not ours to write into.
	if (p.drawer_handle >= _decal_drawers.size())
		return;
	Drawer& d = *_decal_drawers[p.drawer_handle];
	const unsigned n = p.geometry_size / sizeof(decal::Vertex);
	if (n > d.n_vertices)
		return;
	const unsigned oldest = d.surfaces.empty() ? 0 : d.surfaces.front().voffset;
	unsigned start = d.write_voffset;
	// With 100 vertices, a write position of 90 and a decal of 20, the run would end at 110, so it
	// begins at 0 instead.
	if (start + n > d.n_vertices)
		start = 0;
	if (!d.surfaces.empty() && start <= oldest && oldest - start < n) {
		const unsigned needed = n - (oldest - start);
		unsigned freed = 0;
		while (freed < needed && !d.surfaces.empty()) {
			freed += d.surfaces.front().vertices;
			d.surfaces.pop_front();
		}
	}
	// The ring is sized on the first decal, so an idle drawer holds no vertex memory.
	if (d.vdata.size() == 0)
		d.vdata.resize(d.n_vertices * sizeof(decal::Vertex));
	if (n)
		memcpy(d.vdata.begin() + start * sizeof(decal::Vertex), reinterpret_cast<const char*>(&p) + p.geometry_offset,
		       n * sizeof(decal::Vertex));

	Surface s;
	s.decal_handle = p.decal_handle;
	s.instance_id = d.instance_id++;
	s.sg_handle = RenderSceneGraph::Handle(p.sg_handle.index, p.sg_handle.scene_graph_handle);
	if (params && params->rol && p.sg_handle.scene_graph_handle != RenderStateObject::NOT_INITIALIZED)
		s.sg_handle.set_scene_graph(
		    static_cast<RenderSceneGraph*>(params->rol->lookup_object(p.sg_handle.scene_graph_handle)));
	s.voffset = start;
	s.vertices = n;
	s.time = 0.0f;
	s.projector_transform = p.projector_transform;
	d.surfaces.push_back(s);

	if (p.decal_handle >= _active_handles.size()) {
		const unsigned old = _active_handles.size();
		_active_handles.resize(p.decal_handle + 1);
		_custom_params.resize(p.decal_handle + 1);
		for (unsigned i = old; i <= p.decal_handle; ++i) {
			_active_handles[i] = false;
			_custom_params[i] = Vector3{0, 0, 0};
		}
		_active_handles[p.decal_handle] = true;
	}

	if (d.idata.size() == 0)
		d.idata.resize(d.n_vertices * sizeof(float));
	// Repeated for each vertex at the same index as in vdata, so both streams use one vertex
	// offset when drawn.
	const float id = float(s.instance_id);
	for (unsigned i = 0; i < n; ++i)
		memcpy(d.idata.begin() + (start + i) * sizeof(float), &id, sizeof(float));
	d.write_voffset = start + n;
	// Only marked here; render() uploads once however many decals arrived in between.
	d.vdirty = true;
	d.idirty = true;
}

void RenderDecalDrawerManager::update(unsigned type, const RenderStatePackageHeader* package,
                                      RenderPlugInterface::UpdateParameters* params)
{
	switch (type) {
	case decal::ADD_DECAL:
		add_decal(*reinterpret_cast<const decal::DecalPackage*>(package), params);
		break;
	case decal::REMOVE_DECAL: {
		// Handles past the arrays belong to decals too big for their ring:
		// nothing of them was ever kept, so there is nothing to remove.
		const unsigned h = reinterpret_cast<const decal::DecalPackage*>(package)->decal_handle;
		if (h < _active_handles.size()) {
			// The surfaces stay in the drawer's queue; plan() sees the cleared flag and hides or
			// drops them.
			_active_handles[h] = false;
			_custom_params[h] = Vector3{0, 0, 0};
		}
		break;
	}
	case decal::TICK:
		_delta_time = reinterpret_cast<const decal::TickPackage*>(package)->dt;
		break;
	case decal::SET_CUSTOM_PARAMS: {
		const auto* p = reinterpret_cast<const decal::CustomParamsPackage*>(package);
		if (p->decal_handle < _custom_params.size())
			_custom_params[p->decal_handle] = p->custom_params;
		break;
	}
	case decal::SET_VISIBILITY: {
		const auto* p = reinterpret_cast<const decal::SetVisibilityPackage*>(package);
		if (p->decal_handle < _active_handles.size())
			_active_handles[p->decal_handle] = p->visibility;
		break;
	}
	default:
		break;
	}
}

// Works in two passes: first age the surfaces and build matrices indexed by instance id, then turn
// the queue into draws. The queue is in instance order, which both passes rely on.
void RenderDecalDrawerManager::plan(unsigned index, float* depth, Vector<Matrix4x4>& matrices, Vector<Draw>& draws)
{
	Drawer& d = *_decal_drawers[index];
	matrices.clear();
	if (d.surfaces.empty())
		return;
	const float lifetime = d.sustain + d.release;
	// Matrices are indexed from the front's batch boundary: with batches of 64 and a front id of
	// 70, say, base is 64 and that surface takes entry 6.
	const unsigned base = d.surfaces.front().instance_id / MAX_SURFACES_PER_BATCH * MAX_SURFACES_PER_BATCH;
	Matrix4x4 zero;
	memset(&zero, 0, sizeof(zero));
	for (unsigned i = 0; i < d.surfaces.size();) {
		Surface& s = d.surfaces[i];
		const unsigned k = s.instance_id - base;
		while (matrices.size() < k + 1)
			matrices.push_back(zero);
		s.time += _delta_time;
		const bool shown = active(s.decal_handle) && s.time <= lifetime;
		// Only the front can leave, as the queue follows the order of writing. A hidden surface
		// further back keeps its place with a zero matrix, and its vertices remain part of the
		// draw. i stays 0, so the new front is tested next.
		if (i == 0 && !shown) {
			d.surfaces.pop_front();
			continue;
		}
		++i;
		if (!shown) {
			matrices[k] = zero;
			continue;
		}
		Matrix4x4 m = s.sg_handle.scene_graph() && s.sg_handle.index() >= 0 ? s.sg_handle.world() : matrix4x4_identity();
		const Vector3& cp = _custom_params[s.decal_handle];
		// The last element of each row is given up to carry the custom parameters and the age in
		// the same matrix.
		m.v[3] = cp.x;
		m.v[7] = cp.y;
		m.v[11] = cp.z;
		m.v[15] = s.time;
		matrices[k] = m;
	}
	if (d.surfaces.empty())
		return;

	unsigned batch = 0, count = 0, start = d.surfaces.front().voffset;
	auto draw = [&]() {
		draws.push_back(Draw{start, count, base + batch * MAX_SURFACES_PER_BATCH, batch * MAX_SURFACES_PER_BATCH, *depth});
		*depth -= DEPTH_STEP;
	};
	for (unsigned i = 0; i < d.surfaces.size(); ++i) {
		const Surface& s = d.surfaces[i];
		const unsigned local = s.instance_id - base - batch * MAX_SURFACES_PER_BATCH;
		// A surface joins the current draw only if its vertices follow on directly and its id
		// falls in the same batch window. After a run over 90 to 99, a surface at 0 starts a new
		// draw.
		if (s.voffset == start + count && local < MAX_SURFACES_PER_BATCH) {
			count += s.vertices;
			continue;
		}
		// The window only moves forward: surfaces are queued in instance order.
		const unsigned this_batch = batch;
		if (local >= MAX_SURFACES_PER_BATCH)
			batch += 1;
		if (count > 0) {
			const unsigned next_batch = batch;
			// draw() reads batch by reference, so the old value is put back while the finished run
			// is emitted, and the new one restored after.
			batch = this_batch;
			draw();
			batch = next_batch;
		}
		start = s.voffset;
		count = s.vertices;
	}
	if (count > 0)
		draw();
}

void RenderDecalDrawerManager::render(RenderPlugInterface::RenderParameters* params)
{
	static const IdString32 INSTANCE_DATA("instance_data");
	static const IdString32 SUSTAIN_RELEASE("sustain_release");
	RenderContext* rc = params->rc;
	float depth = 1.0f;

	shader_helper::ObjectVariableBinder::Context binder;
	binder.device = params->device;
	binder.resource_set = params->rrs;
	binder.external_constants = params->external_constants;
	binder.world = matrix4x4_identity();
	binder.last_world = matrix4x4_identity();
	if (params->camera) {
		binder.view = params->camera->view();
		binder.proj = params->camera->projection();
	}

	for (unsigned i = 0; i < _decal_drawers.size(); ++i) {
		Drawer& d = *_decal_drawers[i];
		if (d.surfaces.empty())
			continue;
		if (d.vdirty) {
			d.vstream.vertices = d.n_vertices;
			rc->update(&d.vstream);
			d.vdirty = false;
		}
		if (d.idirty) {
			d.istream.vertices = d.n_vertices;
			rc->update(&d.istream);
			d.idirty = false;
		}

		TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
		Vector<Matrix4x4> matrices(ta);
		Vector<Draw> draws(ta);
		// depth runs on from drawer to drawer, so later drawers get lower values.
		plan(i, &depth, matrices, draws);
		// A drawer without a material or a shader for this context still ages.
		if (!d.material || draws.empty())
			continue;
		const ShaderTemplate::Context& sc = d.material->shader().context(rc->shader_context());
		if (!sc.shader)
			continue;
		binder.material = d.material;
		binder.resources = sc.resources;
		const shader_helper::ObjectVariableBinder& ovb = sc.shader->object_variable_binder();
		ovb.update(binder);
		ovb.set_vector2(*sc.resources, SUSTAIN_RELEASE, Vector2{d.sustain, d.release});
		unsigned elements = 0;
		char* instance_data = static_cast<char*>(ovb.raw_data(*sc.resources, INSTANCE_DATA, &elements));
		for (const Draw& draw : draws) {
			if (instance_data) {
				// Limited by the matrices present, the batch size and the shader's array. With 70
				// matrices and batches of 64, say, the draw starting at matrix 64 copies at most
				// 6.
				unsigned n = matrices.size() > draw.first_matrix ? matrices.size() - draw.first_matrix : 0;
				n = n < MAX_SURFACES_PER_BATCH ? n : MAX_SURFACES_PER_BATCH;
				n = n < elements ? n : elements;
				for (unsigned j = 0; j < n; ++j) {
					const Matrix4x4 t = transposed(matrices[draw.first_matrix + j]);
					// The draws of a drawer all write the same block, so it has to be filled again
					// before each rc->render() call.
					memcpy(instance_data + j * sizeof(Matrix4x4), &t, sizeof(Matrix4x4));
				}
			}
			d.job.batch_info = BatchInfo(BatchInfo::TRIANGLE_LIST, draw.vertex_offset, draw.vertices / 3, 0, draw.vertices);
			rc->render(d.job, sc, 0, 0, draw.depth);
		}
	}
}

}  // namespace kelvaron
