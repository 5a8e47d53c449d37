#include "application/rendering/render_interface.h"

#include <cstring>

#include "application/application.h"
#include "application/rendering/shading_environment.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/scene/camera.h"
#include "foundation/collection/swap_erase.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

namespace kelvaron {

namespace render_interface_internal {

// The debug world's viewport: the whole output, drawn by the debug layer
// configuration into the back buffer.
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

}  // namespace render_interface_internal

RenderInterface::RenderInterface(Application& application)
    : _allocator("RenderInterface", memory_globals::default_allocator(), true), _application(application),
      _rendering(application.rendering_enabled()), _open(false), _in_frame(false), _frames(0), _next_fence(0),
      _worlds(_allocator), _viewport_templates(_allocator),
      _fallback_viewport_template(_allocator, render_interface_internal::debug_viewport_data())
{
}

RenderInterface::~RenderInterface()
{
	KV_ASSERT(_worlds.empty(), "%u worlds still registered with the render interface", _worlds.size());
	unload_viewport_templates();
}

void RenderInterface::open_renderer(const GNMRenderDeviceSettings& settings)
{
	_settings = settings;
	_open = true;
}

void RenderInterface::setup(IdString64 render_config, unsigned)
{
	_render_config = render_config;
	load_viewport_templates();
}

void RenderInterface::shutdown()
{
	wait_until_idle();
	unload_viewport_templates();
	_render_config = IdString64();
}

// The templates of the render configuration come with its set-up; the debug
// template is always there.
void RenderInterface::load_viewport_templates()
{
	unload_viewport_templates();
	ViewportTemplate* t = _allocator.make_new<ViewportTemplate>(_allocator, render_interface_internal::debug_viewport_data());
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

// Shader libraries, render configurations, caps and settings are not held by
// this form yet: their words are known and change nothing.
bool RenderInterface::command(const char* a, const char* b, const char* c)
{
	if (strcmp(a, "set") == 0) {
		bool on = strcmp(c, "true") == 0;
		if (strcmp(b, "debug_draw_lights") == 0)
			_debug_draw.lights = on;
		else if (strcmp(b, "debug_draw_culling") == 0)
			_debug_draw.culling = on;
		else if (strcmp(b, "debug_draw_occluders") == 0)
			_debug_draw.occluders = on;
		else if (strcmp(b, "debug_draw_occludees") == 0)
			_debug_draw.occludees = on;
		return true;
	}
	for (const char* known : {"reload_shader_lib", "reload_config", "caps", "settings"})
		if (strcmp(a, known) == 0)
			return true;
	return false;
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

void RenderInterface::begin_frame()
{
	KV_ASSERT(!_in_frame, "begin_frame() without end_frame()");
	_in_frame = true;
}

void RenderInterface::present_frame(unsigned) {}

void RenderInterface::end_frame()
{
	KV_ASSERT(_in_frame, "end_frame() without begin_frame()");
	_in_frame = false;
	++_frames;
}

int RenderInterface::create_fence() { return _next_fence++; }

// Nothing is queued for a render thread, so every fence has been passed.
void RenderInterface::wait_for_fence(int fence)
{
	KV_ASSERT(fence >= 0 && fence < _next_fence, "Unknown render fence %d", fence);
}

void RenderInterface::wait_until_idle() { wait_for_fence(create_fence()); }

void RenderInterface::apply_user_settings(unsigned swap_chain, DynamicConfigValue&)
{
	wait_until_idle();
	setup(_render_config, swap_chain);
	wait_until_idle();
}

void RenderInterface::back_buffer_size(unsigned, unsigned& width, unsigned& height) const
{
	width = _settings.width;
	height = _settings.height;
}

}  // namespace kelvaron
