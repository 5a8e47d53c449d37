#pragma once
// The main-thread facade of the renderer. Until the render thread exists this is
// its least form: frames are counted, fences complete at once and render worlds
// discard what they are given.

#include "engine/renderer/device/render_device_settings.h"
#include "foundation/collection/id_string.h"
#include "foundation/config/const_config.h"

namespace kelvaron {

class Application;
class DynamicConfigValue;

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

	void apply_user_settings(unsigned swap_chain, DynamicConfigValue& user_settings);
	void back_buffer_size(unsigned swap_chain, unsigned& width, unsigned& height) const;

	bool rendering() const { return _rendering; }
	bool is_open() const { return _open; }
	IdString64 render_config() const { return _render_config; }
	unsigned frames() const { return _frames; }
	int last_fence() const { return _next_fence - 1; }

	RenderInterface(const RenderInterface&) = delete;
	RenderInterface& operator=(const RenderInterface&) = delete;

private:
	Application& _application;
	bool _rendering;
	bool _open;
	bool _in_frame;
	IdString64 _render_config;
	GNMRenderDeviceSettings _settings;
	unsigned _frames;
	int _next_fence;
};

}  // namespace kelvaron
