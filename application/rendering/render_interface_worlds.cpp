// The render interface's worlds and viewport templates: each world's
// render-side world and its gate, handed the world's state every frame.

#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "application/rendering/shading_environment.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/camera.h"
#include "foundation/collection/swap_erase.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"

namespace kelvaron {

namespace render_interface_worlds {

ViewportData debug_viewport_data()
{
	ViewportData d;
	d.x = 0.0f;
	d.y = 0.0f;
	d.width = 1.0f;
	d.height = 1.0f;
	d.layer_config = IdString32("drovik_debug");
	d.output_rt = IdString32("back_buffer");
	d.output_dst = IdString32();
	return d;
}

}  // namespace render_interface_worlds

// The search is linear and the first entry with the name wins, should two share it. Where a miss
// is acceptable, has_viewport_template gives the answer without going through the error.
const ViewportTemplate& RenderInterface::viewport_template(IdString32 name)
{
	for (NamedViewportTemplate& t : _viewport_templates)
		if (t.name == name)
			return *t.viewport_template;
	KV_ERROR("Could not find viewport template #ID[%08x]", name.id());
	// A returning error strategy gets the debug template's data.
	return _fallback_viewport_template;
}

bool RenderInterface::has_viewport_template(IdString32 name) const
{
	for (const NamedViewportTemplate& t : _viewport_templates)
		if (t.name == name)
			return true;
	return false;
}

// --- worlds -------------------------------------------------------------------

void RenderInterface::new_render_world(RenderWorld** rw, WorldRenderInterface** wri, bool enabled)
{
	*rw = _allocator.make_new<RenderWorld>(_allocator, *_shader_manager, _job_manager, _resource_manager);
	*wri = _allocator.make_new<WorldRenderInterface>(_allocator, enabled);
	(*wri)->set_render_interface(this);
	(*wri)->set_srs((*rw)->new_srs());
	(*rw)->set_world_render_interface(*wri);
}

// The render world must have its gate attached already, as new_render_world does, because the
// entry copies that pointer. The rendering flag is copied too: update_world reads this copy, while
// render_world asks the world itself.
void RenderInterface::register_world(World* world, RenderWorld* rw)
{
	{
		CriticalSectionHolder hold(_worlds_cs);
		_worlds.push_back(WorldEntry{world, rw, rw->world_render_interface(), world->rendering()});
	}
	// Posted after the lock is released, so the lock covers the list alone. The render thread
	// answers with internal_register_world, which sets the render world up.
	RegisterWorldMsg msg{world, rw};
	post_message(REGISTER_WORLD, &msg);
}

// Takes no lock, so the caller must hold _worlds_cs. The result points into _worlds and is good
// only until an entry is added or erased.
RenderInterface::WorldEntry* RenderInterface::find_world(World* world)
{
	for (WorldEntry& e : _worlds)
		if (e.world == world)
			return &e;
	return nullptr;
}

// Gives null for a world that is not registered. The lock covers the search, not the result: the
// render world lives until internal_unregister_world deletes it.
RenderWorld* RenderInterface::lookup_render_world(World* world)
{
	CriticalSectionHolder hold(_worlds_cs);
	WorldEntry* e = find_world(world);
	return e ? e->render_world : nullptr;
}

void RenderInterface::update_world(World& world, float time, float dt)
{
	// A copy, so that the streams can be swapped and the message posted without the lock; a
	// pointer into the list could go stale once the lock is gone.
	WorldEntry entry{};
	{
		CriticalSectionHolder hold(_worlds_cs);
		WorldEntry* e = find_world(&world);
		KV_ASSERT_TEXT(e, "uw.world", "");
		if (!e)
			return;
		entry = *e;
	}
	// The filled stream must be fetched before set_srs replaces it. From here on new state goes
	// into the fresh stream, and the old one belongs to this update until release_srs gets it
	// back.
	StateReflectionStream* srs = entry.wri->srs();
	entry.wri->set_srs(entry.render_world->new_srs());
	// No message is posted for such a world, so internal_update_world will not give the stream
	// back; it is released here and the state in it is never applied.
	if (!entry.rendering) {
		entry.render_world->release_srs(srs);
		return;
	}
	UpdateWorldMsg msg{entry.wri, entry.render_world, srs, time, dt, entry.rendering};
	post_message(UPDATE_WORLD, &msg);
}

void RenderInterface::unregister_world(World* world)
{
	// A last update, with no time passing, hands over the state still held in the gate's stream.
	// It must come before the erase, since update_world looks the world up, and it stays outside
	// the scope below because it takes the lock itself.
	update_world(*world, 0.0f, 0.0f);
	UnregisterWorldMsg msg{};
	{
		CriticalSectionHolder hold(_worlds_cs);
		WorldEntry* e = find_world(world);
		if (!e)
			return;
		// Both pointers are read before swap_erase, which leaves e no longer naming this world.
		msg.render_world = e->render_world;
		msg.wri = e->wri;
		swap_erase(_worlds, e);
	}
	post_message(UNREGISTER_WORLD, &msg);
}

void RenderInterface::render_world(World& world, Camera& camera, Viewport& viewport,
                                   ShadingEnvironment& shading_environment, unsigned swap_chain)
{
	if (!world.rendering())
		return;
	// Counted as soon as the rendering test passes, so a render that ends up in the frame capture
	// counts as well.
	++_world_renders;
	RenderWorldMsg msg{};
	msg.camera = camera.render_handle;
	msg.viewport = viewport.render_handle;
	msg.shading_env = shading_environment.render_handle;
	msg.sch = swap_chain;
	// Read here and carried in the message, so that view_params need not ask the application.
	msg.screen_aspect = _application.screen_aspect();
	{
		CriticalSectionHolder hold(_worlds_cs);
		WorldEntry* e = find_world(&world);
		KV_ASSERT_TEXT(e, "rw.world", "");
		if (!e)
			return;
		msg.world = e->render_world;
	}
	// A captured render is stored instead of posted. Each goes to the front, so calls for A, B and
	// C leave C, B, A at the head of the list. Renders to another swap chain are posted as usual.
	if (_frame_capture->active && swap_chain == _frame_capture->swap_chain) {
		_frame_capture->commands.insert(_frame_capture->commands.begin(), msg);
		return;
	}
	post_message(RENDER_WORLD, &msg);
}

// --- the render thread's halves --------------------------------------------------

void RenderInterface::internal_register_world(const RegisterWorldMsg& msg)
{
	RenderResourceContext* rrc = device()->new_resource_context();
	msg.render_world->setup(rrc);
	device()->dispatch(1, &rrc);
	device()->release_resource_context(rrc);
}

// Shutdown needs the render world alive and records into the context, so the context is dispatched
// before the objects go. The deletes end the life of the pair made in new_render_world, from the
// same allocator.
void RenderInterface::internal_unregister_world(const UnregisterWorldMsg& msg)
{
	RenderResourceContext* rrc = device()->new_resource_context();
	msg.render_world->shutdown(rrc);
	device()->dispatch(1, &rrc);
	device()->release_resource_context(rrc);
	_allocator.make_delete(msg.render_world);
	_allocator.make_delete(msg.wri);
}

void RenderInterface::internal_update_world(const UpdateWorldMsg& msg)
{
	Profile p("RI::update_world");
	if (msg.rendering) {
		// One context of each kind per active stream and one more: 3 active streams give n = 4, so
		// 4 resource contexts and 4 render contexts.
		const unsigned n = msg.srs->n_active_streams() + 1;
		const unsigned shader_context = _shader_manager->context_id(IdString32("default"));
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<RenderResourceContext*> rrcs(ta);
		Array<RenderContext*> rcs(ta);
		for (unsigned i = 0; i < n; ++i) {
			rrcs.push_back(device()->new_resource_context());
			RenderContext* rc = device()->new_context();
			rc->set_shader_context(shader_context);
			rcs.push_back(rc);
		}
		msg.world->update(msg.time, msg.dt, msg.srs, rrcs, rcs);
		// Resource contexts go first, so that resources are handled before the render contexts
		// that may use them.
		device()->dispatch(n, rrcs.begin());
		device()->dispatch(n, rcs.begin());
		for (unsigned i = 0; i < n; ++i) {
			device()->release_resource_context(rrcs[i]);
			device()->release_context(rcs[i]);
		}
	}
	// Outside the test, so the stream taken in update_world is given back whether or not the world
	// was updated.
	msg.world->release_srs(msg.srs);
}

RenderWorld::RenderParams RenderInterface::view_params(const RenderWorldMsg& msg)
{
	RenderWorld::RenderParams params;
	params.device = device();
	params.camera_handle = msg.camera;
	params.optional_camera = nullptr;
	params.viewport_handle = msg.viewport;
	params.shading_env_handle = msg.shading_env;
	params.global_resources = _global_resource_set;
	params.external_variables = nullptr;
	params.layer_manager = _layer_manager;
	params.sm = _shader_manager;
	params.screen_aspect = msg.screen_aspect;
	params.culling_stats = &_culling_stats;
	params.resource_generators = _resource_generator_manager;
	return params;
}

void RenderInterface::internal_render_world(const RenderWorldMsg& msg)
{
	Profile p("RI::render_world");
	// The swap chain is set on the device and not passed in the parameters, so it has to be set
	// before the render call.
	device()->set_active_swap_chain(msg.sch);
	RenderWorld::RenderParams params = view_params(msg);
	msg.world->render(params);
}

}  // namespace kelvaron
