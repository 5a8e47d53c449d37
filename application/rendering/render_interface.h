#pragma once
// The main-thread facade of the renderer. Until the render thread exists this is
// its least form: frames are counted, fences complete at once and render worlds
// discard what they are given.

#include "engine/renderer/device/render_device_settings.h"
#include "engine/renderer/viewport.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/config/const_config.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class Application;
class Camera;
class DynamicConfigValue;
class RenderWorld;
class ShadingEnvironment;
class World;
class WorldRenderInterface;

// The console device's open settings: its GPU heaps and the display size.
struct GNMRenderDeviceSettings : RenderDeviceSettings {
	ConstConfigItem gnm_memory;
	unsigned width = 1920;
	unsigned height = 1080;
};

class RenderInterface {
public:
	explicit RenderInterface(Application& application);
	~RenderInterface();

	void open_renderer(const GNMRenderDeviceSettings& settings);
	// Builds the render pipeline of the loaded render configuration.
	void setup(IdString64 render_config, unsigned swap_chain);
	void shutdown();

	void begin_frame();
	void present_frame(unsigned swap_chain);
	void end_frame();

	int create_fence();
	void wait_for_fence(int fence);
	void wait_until_idle();

	// A world's render-side world and its gate, made as a pair; a pair made
	// disabled never renders.
	void new_render_world(RenderWorld** rw, WorldRenderInterface** wri, bool enabled);
	void register_world(World* world, RenderWorld* rw);
	// Flushes the world's pending state, then destroys the pair. The world may
	// already be gone: its address is only the key.
	void unregister_world(World* world);
	// Null when the world is not registered.
	RenderWorld* lookup_render_world(World* world);
	unsigned num_worlds() const { return _worlds.size(); }

	// Hands the world's state of this frame to its render-side world.
	void update_world(World& world, float time, float dt);
	// One view of the world; nothing for a world that does not render.
	void render_world(World& world, Camera& camera, Viewport& viewport, ShadingEnvironment& shading_environment,
	                  unsigned swap_chain);

	// Asserts when no template has the name.
	const ViewportTemplate& viewport_template(IdString32 name);
	bool has_viewport_template(IdString32 name) const;

	void apply_user_settings(unsigned swap_chain, DynamicConfigValue& user_settings);
	void back_buffer_size(unsigned swap_chain, unsigned& width, unsigned& height) const;

	// The console's "renderer" command by its words: "reload_shader_lib" [group],
	// "reload_config" name, "set" debug flag "true"|other, "caps" or "settings"
	// name value. False for a first word it does not know.
	bool command(const char* a, const char* b, const char* c);
	struct DebugDraw {
		bool lights = false;
		bool culling = false;
		bool occluders = false;
		bool occludees = false;
	};
	const DebugDraw& debug_draw() const { return _debug_draw; }

	bool rendering() const { return _rendering; }
	bool is_open() const { return _open; }
	IdString64 render_config() const { return _render_config; }
	unsigned frames() const { return _frames; }
	int last_fence() const { return _next_fence - 1; }

	RenderInterface(const RenderInterface&) = delete;
	RenderInterface& operator=(const RenderInterface&) = delete;

private:
	struct WorldEntry {
		World* world;
		RenderWorld* render_world;
		WorldRenderInterface* wri;
		bool rendering;
	};
	struct NamedViewportTemplate {
		IdString32 name;
		ViewportTemplate* viewport_template;
	};

	WorldEntry* find_world(World* world);
	void flush_world(WorldEntry& entry, float time, float dt);
	void load_viewport_templates();
	void unload_viewport_templates();

	TraceAllocator _allocator;
	Application& _application;
	bool _rendering;
	bool _open;
	bool _in_frame;
	IdString64 _render_config;
	GNMRenderDeviceSettings _settings;
	unsigned _frames;
	int _next_fence;
	Vector<WorldEntry> _worlds;
	Vector<NamedViewportTemplate> _viewport_templates;
	DebugDraw _debug_draw;
	ViewportTemplate _fallback_viewport_template;  // what a missing name gets after its report
};

}  // namespace kelvaron
