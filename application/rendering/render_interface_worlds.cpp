// The render interface's worlds and viewport templates: each world's
// render-side world and its gate, handed the world's state every frame.

#include "application/rendering/render_interface.h"
#include "application/rendering/shading_environment.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/camera.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/error/error.h"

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

// The templates of the render configuration come with its set-up; the debug
// template is always there.
void RenderInterface::load_viewport_templates()
{
	unload_viewport_templates();
	ViewportTemplate* t = _allocator.make_new<ViewportTemplate>(_allocator, render_interface_worlds::debug_viewport_data());
	_viewport_templates.push_back(NamedViewportTemplate{IdString32("drovik_debug"), t});
}

void RenderInterface::unload_viewport_templates()
{
	for (NamedViewportTemplate& t : _viewport_templates)
		_allocator.make_delete(t.viewport_template);
	_viewport_templates.resize(0);
}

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
	*rw = _allocator.make_new<RenderWorld>(_allocator);
	*wri = _allocator.make_new<WorldRenderInterface>(_allocator, enabled);
	(*wri)->set_render_interface(this);
	(*wri)->set_srs((*rw)->new_srs());
	(*rw)->set_world_render_interface(*wri);
}

void RenderInterface::register_world(World* world, RenderWorld* rw)
{
	WorldRenderInterface* wri = rw->world_render_interface();
	_worlds.push_back(WorldEntry{world, rw, wri, world->rendering()});
}

RenderInterface::WorldEntry* RenderInterface::find_world(World* world)
{
	for (WorldEntry& e : _worlds)
		if (e.world == world)
			return &e;
	return nullptr;
}

RenderWorld* RenderInterface::lookup_render_world(World* world)
{
	WorldEntry* e = find_world(world);
	return e ? e->render_world : nullptr;
}

void RenderInterface::flush_world(WorldEntry& e, float time, float dt)
{
	StateReflectionStream* srs = e.wri->srs();
	e.wri->set_srs(e.render_world->new_srs());
	if (e.rendering)
		e.render_world->update(time, dt, srs);
	else
		e.render_world->release_srs(srs);
}

void RenderInterface::update_world(World& world, float time, float dt)
{
	WorldEntry* e = find_world(&world);
	KV_ASSERT_TEXT(e, "uw.world", "");
	if (e)
		flush_world(*e, time, dt);
}

void RenderInterface::unregister_world(World* world)
{
	WorldEntry* e = find_world(world);
	KV_ASSERT_TEXT(e, "uw.world", "");
	if (!e)
		return;
	flush_world(*e, 0.0f, 0.0f);
	RenderWorld* rw = e->render_world;
	WorldRenderInterface* wri = e->wri;
	swap_erase(_worlds, e);
	_allocator.make_delete(rw);
	_allocator.make_delete(wri);
}

void RenderInterface::render_world(World& world, Camera& camera, Viewport& viewport,
                                   ShadingEnvironment& shading_environment, unsigned swap_chain)
{
	if (!world.rendering())
		return;
	WorldEntry* e = find_world(&world);
	KV_ASSERT_TEXT(e, "rw.world", "");
	if (e)
		e->render_world->render();
}

}  // namespace kelvaron
