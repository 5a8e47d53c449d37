/*
 * Hooks the painter's state array into the draws of its mesh. Once the stream and the extended
 * declaration are allocated, lookup_renderables swaps that declaration into the batches' render
 * jobs and adds the stream; dealloc_resources undoes both. In between, an update only marks the
 * stream dirty, and the next render uploads it. The vcm_plug functions at the end are the entry
 * points through which the plug interface reaches the object.
 */
#include "game/ice_painter_render_plug.h"

#include "application/world/render_world.h"
#include "engine/geometry/mesh_geometry.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/scene/mesh_object.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/renderable.h"
#include "foundation/error/error.h"
#include "foundation/memory/allocator.h"
#include "game/ice_painter.h"

namespace kelvaron {

namespace ice_painter_render_plug_internal {

VertexDeclaration painter_declaration(const MeshGeometry* g)
{
	VertexDeclaration d;
	if (g)
		d = g->vertex_declaration;
	// The copy becomes a resource of its own: without the reset it would still carry the handle of
	// the mesh's declaration.
	d.type = RenderResource::VERTEX_DECLARATION;
	d.render_resource_handle = RenderResource::NOT_INITIALIZED;
	if (d.n_channels < VertexDeclaration::MAX_CHANNELS) {
		VertexDeclaration::Channel& c = d.channels[d.n_channels++];
		c.component = geometry::VC_TEXCOORD;
		// One float per vertex, to match the 4-byte stride the constructor gives _vstream.
		c.type = geometry::CT_FLOAT1;
		c.set = 2;
		c.stream = 1;
		c.instance = false;
	}
	return d;
}

RenderVertexColorManipulator& self(void* object) { return *static_cast<RenderVertexColorManipulator*>(object); }

}  // namespace ice_painter_render_plug_internal

using namespace ice_painter_render_plug_internal;

RenderVertexColorManipulator::RenderVertexColorManipulator(Allocator& a, VertexColorManipulator& vcm)
    : _allocator(a), _vstream(geometry::UPDATABLE, vcm.num_vertices(), 4, &vcm.vdata()),
      _vdecl(painter_declaration(vcm.mesh().geometry())), _dirty(false), _mesh_handle(vcm.mesh().render_handle),
      _world(nullptr), _original_declarations(a), _states(vcm.shared_vdata())
{
	// The union holds either the handle or the pointer, and lookup_renderables overwrites the
	// handle, so _mesh_handle keeps it for later lookups.
	_mesh.handle = _mesh_handle;
	// _vstream points into the painter's array, so the array must last as long as this object even
	// when the painter goes first.
	shared_vertex_data::hold(_states);
}

RenderVertexColorManipulator::~RenderVertexColorManipulator() { shared_vertex_data::release(&_states); }

void RenderVertexColorManipulator::alloc_resources(RenderResourceContext* rrc)
{
	if (!rrc)
		return;
	rrc->alloc(&_vstream);
	rrc->alloc(&_vdecl);
}

void RenderVertexColorManipulator::dealloc_resources(RenderResourceContext* rrc)
{
	// The mesh's draws get their own declaration back and lose the stream, so
	// that none names a resource that is gone; only while the mesh is still there.
	if (_world && _mesh_handle != RenderStateObject::NOT_INITIALIZED &&
	    _world->lookup_object(_mesh_handle) == static_cast<void*>(_mesh.ptr)) {
		Vector<RenderMeshObject::Batch>& batches = _mesh.ptr->batches();
		// Index b ties a batch to its saved declaration; batches beyond the saved ones are left
		// alone.
		for (unsigned b = 0; b < batches.size() && b < _original_declarations.size(); ++b) {
			RenderJobPackage* job = batches[b].render_job;
			if (!job)
				continue;
			RenderResource* r = render_job::resources(job);
			for (unsigned i = 0; i < job->n_resources; ++i) {
				// Finds the painter's entry by its handle, so this has to run before _vdecl is
				// deallocated below.
				if (r[i].render_resource_handle == _vdecl.render_resource_handle) {
					r[i] = _original_declarations[b];
					break;
				}
			}
			batches[b].render_job = render_job::remove_resource(job, _vstream);
		}
	}
	_original_declarations.clear();
	_world = nullptr;
	if (!rrc)
		return;
	rrc->dealloc(&_vstream);
	rrc->dealloc(&_vdecl);
}

void RenderVertexColorManipulator::lookup_renderables(RenderWorld* world)
{
	_mesh.ptr = static_cast<RenderMeshObject*>(world->lookup_object(_mesh_handle));
	KV_ASSERT_TEXT(_mesh.ptr, "_mesh.ptr", "The painted mesh has no render object");
	if (!_mesh.ptr)
		return;
	_world = world;
	Vector<RenderMeshObject::Batch>& batches = _mesh.ptr->batches();
	_original_declarations.clear();
	for (RenderMeshObject::Batch& batch : batches) {
		RenderResource original;
		if (RenderJobPackage* job = batch.render_job) {
			RenderResource* r = render_job::resources(job);
			for (unsigned i = 0; i < job->n_resources; ++i) {
				// The entry's kind, or the kind its handle names (the top 8 bits).
				if (r[i].type == RenderResource::VERTEX_DECLARATION ||
				    render_resource::handle_type(r[i].render_resource_handle) == RenderResource::VERTEX_DECLARATION) {
					original = r[i];
					// Copies the handle as it is now, so alloc_resources has to come before this
					// lookup.
					r[i] = RenderResource(_vdecl.type, _vdecl.render_resource_handle);
					break;
				}
			}
			// The package may be moved to make room.
			batch.render_job = render_job::add_resource(_allocator, job, RenderResource(_vstream.type, _vstream.render_resource_handle));
		}
		// Pushed for a batch without a job too, as a default entry, so that entry b still belongs
		// to batch b in dealloc_resources.
		_original_declarations.push_back(original);
	}
}

void RenderVertexColorManipulator::render(RenderPlugInterface::RenderParameters* params)
{
	// Without a render context the flag stays set and a later render does the upload. Ten updates
	// between two renders cost one upload.
	if (!_dirty || !params || !params->rc)
		return;
	params->rc->update(&_vstream);
	_dirty = false;
}

namespace vcm_plug {

void* create(RenderPlugInterface::CreateParameters* params)
{
	// The painter's constructor passed itself as the user data.
	VertexColorManipulator& vcm = *static_cast<VertexColorManipulator*>(params->user_data);
	return params->render_allocator->make_new<RenderVertexColorManipulator>(*params->render_allocator, vcm);
}

void destroy(void* object, Allocator* allocator) { allocator->make_delete(&self(object)); }
void alloc_resources(void* object, RenderResourceContext* rrc) { self(object).alloc_resources(rrc); }
void dealloc_resources(void* object, RenderResourceContext* rrc) { self(object).dealloc_resources(rrc); }
void lookup_renderables(void* object, RenderWorld* world) { self(object).lookup_renderables(world); }
void render(void* object, RenderPlugInterface::RenderParameters* params) { self(object).render(params); }

void update(void* object, uint32_t, const RenderStatePackageHeader*, RenderPlugInterface::UpdateParameters*)
{
	// The message and its parameters are ignored: any update counts as a change of the states.
	self(object).update();
}

void culling(void* object, RenderPlugInterface::CullingProperties* properties)
{
	// The plug sets no bounds here and asks not to be culled, so that a pending upload does not
	// wait on visibility.
	properties->flags = renderable::CULLING_ALWAYS_VISIBLE;
}

}  // namespace vcm_plug

}  // namespace kelvaron
