#pragma once
// The main-thread facade of the renderer. It owns the console render device
// and the render thread "renderer", which takes the records that any thread
// posts into one ring and handles them strictly in posting order: each record
// runs the internal_ half of the operation that posted it. Everything that
// touches the GPU happens there. A fence posted through the same ring is set
// once everything posted before it has been handled.

#include "application/rendering/frame_capture.h"
#include "application/rendering/render_interface_messages.h"
#include "application/world/render_world.h"
#include "engine/culling/culling_statistics.h"
#include "engine/renderer/viewport.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/concurrent_ring_buffer.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"
#include "ps4/gnm_render_device/gnm_performance.h"

namespace kelvaron {

class Application;
class Camera;
struct Matrix4x4;
class ConstConfigItem;
struct ConstConfigRoot;
class DynamicConfigValue;
namespace render_settings {
class Variable;
}
class GNMRenderDevice;
class JobManager;
class Profiler;
class RenderDevice;
class RenderObjectManager;
class LayerManager;
class RenderResourceSet;
class RenderWorld;
class ResourceGeneratorManager;
class ResourceManager;
class ShaderLibraryLoader;
class ShaderManager;
class ShadingEnvironment;
class World;
class WorldRenderInterface;

// The debug world's viewport: the whole output, drawn by the debug layer
// configuration into the back buffer.
namespace render_interface_worlds {
ViewportData debug_viewport_data();
}

class RenderInterface {
public:
	// Message types; types from USER_EVENTS_START on belong to user callbacks.
	enum : uint32_t {
		QUIT = 0,
		OPEN_RENDERER = 1,
		CREATE_SWAP_CHAIN = 2,
		DESTROY_SWAP_CHAIN = 3,
		WINDOW_RESIZE = 4,
		REGISTER_WORLD = 5,
		UNREGISTER_WORLD = 6,
		RENDER_WORLD = 7,
		UPDATE_WORLD = 8,
		PRESENT_FRAME = 9,
		BEGIN_FRAME = 10,
		END_FRAME = 11,
		DISPATCH_RESOURCE_CONTEXTS = 12,
		RELEASE_RESOURCE_CONTEXTS = 13,
		FENCE = 14,
		UPDATE_CONFIG = 15,
		RT_CAPTURE = 16,
		RUN_RESOURCE_GENERATOR = 17,
		RT_POPULATE = 18,
		CLOSE_RENDERER = 19,
		DISPATCH_RENDER_CONTEXTS = 20,
		RELEASE_RENDER_CONTEXTS = 21,
		DISPATCH_FRAME_CAPTURE = 22,
		USER_EVENTS_START = 23,
	};

	static constexpr uint32_t MAX_PAYLOAD_SIZE = 2048;
	static constexpr uint32_t MAX_MESSAGE_SIZE = sizeof(RenderMessage) + MAX_PAYLOAD_SIZE;
	static constexpr uint32_t RING_SIZE = 0x40000;

	// Called on the render thread with the record's payload, valid during the call.
	using UserCallback = void (*)(void* user, uint32_t type, const void* payload);

	explicit RenderInterface(Application& application);
	// Stops the render thread after everything posted has been handled.
	~RenderInterface();

	// Opens the device on the render thread and waits for it; `settings` is a
	// GNMRenderDeviceSettings.
	void open_renderer(RenderDeviceSettings* settings);

	// Any thread: copies one record {type, payload} into the ring, waiting while
	// the ring is full. A null payload leaves the payload bytes unwritten. A
	// payload over MAX_PAYLOAD_SIZE bytes, or a user type that no callback
	// was registered for, fails an assertion and posts nothing.
	template <class T>
	void post_message(uint32_t type, const T* data)
	{
		post(type, data, sizeof(T));
	}

	// The message type to post for this callback; a function registered before
	// keeps its type and its first user pointer.
	uint32_t register_user_callback(UserCallback callback, void* user);

	// Any thread. A fence id is the lowest free slot; each is waited for once.
	int create_fence();
	// Waiting on a fence that is not outstanding fails an assertion and returns.
	void wait_for_fence(int id);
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
	// Every view takes GPU command memory until the frame's GPU work is done,
	// and a frame's views share one heap: scripts ask for at most this many
	// views between two ends of frames.
	static constexpr unsigned MAX_WORLD_RENDERS_PER_FRAME = 64;
	bool can_render_world() const { return _world_renders < MAX_WORLD_RENDERS_PER_FRAME; }
	// Applying the user settings builds the render targets anew, and the GPU
	// memory of the old ones comes back only frames later: scripts apply them
	// at most once between two ends of frames, or a loop of applies would
	// exhaust the GPU heap.
	bool can_apply_user_settings() const { return !_user_settings_applied; }
	void note_user_settings_applied() { _user_settings_applied = true; }

	// Asserts when no template has the name.
	const ViewportTemplate& viewport_template(IdString32 name);
	bool has_viewport_template(IdString32 name) const;

	// The console's "renderer" command by its words: "reload_shader_lib" [group],
	// "reload_config" name, "set" debug flag "true"|other, "caps" or "settings"
	// name value. False for a first word it does not know.
	bool command(const char* a, const char* b, const char* c);
	// The render globals' debug-draw switches.
	struct DebugDraw {
		bool lights = false;
		bool culling = false;
		bool occluders = false;
		bool occludees = false;
	};
	DebugDraw debug_draw() const;

	// The frame, in this order: begin_frame, updates and renders of worlds,
	// present_frame(0), end_frame.
	void begin_frame();
	void present_frame(uint32_t swap_chain);
	void end_frame();

	// Any thread.
	RenderResourceContext* new_resource_context();
	void release_resource_context(RenderResourceContext& context);
	// Write-protects the contexts (fewer than 8) until the render thread has
	// applied them.
	void dispatch(uint32_t n, RenderResourceContext** contexts);
	void dispatch(RenderResourceContext& context)
	{
		RenderResourceContext* contexts[1] = {&context};
		dispatch(1, contexts);
	}
	RenderContext* new_render_context();
	void dispatch(RenderContext& context);
	// Fewer than 8 contexts.
	void dispatch(uint32_t n, RenderContext** contexts);
	void release_render_context(RenderContext& context);

	// The tables changed at run time by set_config_variable.
	enum ConfigBlock : uint32_t { CAPS = 0, SETTINGS = 1 };
	enum SetupShaderAction : uint32_t {
		SETUP_LOAD_SHADERS = 0,
		SETUP_RELOAD_SHADERS = 1,
		SETUP_DO_NOTHING = 2,
		// Re-applies settings; caps, pass flags and viewport templates stay.
		SETUP_REFRESH_SETTINGS = 3,
	};

	// Applies the loaded render configuration of that name: settings, caps,
	// pass flags, global resources, layers and viewport templates, with the
	// render thread idle where it must not run. Settings take the
	// configuration's value, then the settings file's, then the user's.
	void setup(IdString64 render_config, SetupShaderAction action);
	// Releases what setup made; before the interface is destroyed.
	void shutdown();
	// Sets the configuration the application runs with up again with
	// SETUP_REFRESH_SETTINGS; the user settings are the application's.
	void apply_user_settings(uint32_t swap_chain, DynamicConfigValue& user_settings);
	// Fills every missing user setting from the platform's renderer section or its default.
	void initialize_default_user_settings(DynamicConfigValue& user_settings);
	// Posted: applied on the render thread in posting order. The item must
	// outlive the record (it points into frozen configuration data).
	void set_config_variable(ConfigBlock block, const char* name, const ConstConfigItem& value);
	void set_config_variable(ConfigBlock block, const char* name, const char* value);
	// Waits until the render thread is idle; null when the block has no such variable.
	render_settings::Variable* config_variable(ConfigBlock block, const char* name);
	void setup_drovik_debug_layer_config();
	// Live reload from the developer tools: "shader_library_group" (an empty
	// name reloads every loaded group) or "render_config" (set up again with
	// the reloaded configuration); other types change nothing.
	void reload(IdString64 type, IdString64 name);
	// Reloads the group's packages and those of each of its libraries, and
	// takes the group online again.
	void reload_shader_library_group(IdString64 group);
	void reload_all_shader_library_groups();
	// Posts a run of the named resource generator of the configuration.
	void run_resource_generator(const char* name);
	// The loaded render configuration (nil before setup).
	ConstConfigItem settings() const;
	void back_buffer_size(uint32_t swap_chain, uint32_t& width, uint32_t& height) const;
	static void default_resolution(uint32_t* width, uint32_t* height);

	// Requests a capture of the next frame of the swap chain; one at a time
	// ("Another frame capture is already in progress." otherwise). The record
	// stays the interface's; poll its `completed`.
	FrameCapture& capture_frame(uint32_t swap_chain, uint32_t scale, TapRenderedFunction tap_rendered, void* user_data);
	IdString64 render_config() const { return _settings_resource; }
	// The render configuration the application runs with, as its settings
	// name it (whichever was set up last); null before it is known.
	const char* render_config_resource() const;
	// False when the application runs without rendering: nothing is posted then.
	bool rendering() const { return _enabled; }
	// Main thread: true once open_renderer returned.
	bool is_open() const { return _open; }

	// The console device.
	RenderDevice* device() const;
	ResourceManager& resource_manager() { return _resource_manager; }
	ShaderManager& shader_manager() { return *_shader_manager; }
	LayerManager& layer_manager() { return *_layer_manager; }
	ShaderLibraryLoader& shader_library_loader() { return *_shader_library_loader; }
	RenderResourceSet& global_resource_set() { return *_global_resource_set; }
	// The generators of the render configuration set up last.
	ResourceGeneratorManager& resource_generator_manager() { return *_resource_generator_manager; }
	ThreadID render_thread_id() const { return _render_thread_id; }
	// Copies of the last presented main frame's figures.
	GNMFrameStatistics gnm_frame_statistics();
	GNMMemoryStatistics gnm_memory_statistics();
	Array<culling::CullingStatistics::Counter> culling_counters();
	culling::CullingStatistics& culling_stats() { return _culling_stats; }

	RenderInterface(const RenderInterface&) = delete;
	RenderInterface& operator=(const RenderInterface&) = delete;

private:
	struct Callback {
		UserCallback callback;
		void* user;
	};
	using MessageRingBuffer = ConcurrentRingBuffer<RenderMessage, true>;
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
	void unload_viewport_templates();

	void post(uint32_t type, const void* data, uint32_t size);
	static void static_thread_entry(void* user);
	void thread_entry();
	void process_message(const RenderMessage& message);

	void internal_open_renderer(RenderDeviceSettings* settings);
	void internal_close_renderer() {}
	void internal_begin_frame();
	void internal_end_frame();
	void internal_present_frame(const PresentFrameMsg& msg);
	void internal_dispatch(const ResourceContextsMsg& msg);
	void internal_dispatch_render_contexts(const RenderContextsMsg& msg);
	void internal_release_render_contexts(const RenderContextsMsg& msg);
	void internal_user_callback(uint32_t type, const void* payload);
	void internal_set_config_variable(const SetConfigVariable& msg);
	void internal_run_resource_generator(const RunResourceGeneratorMsg& msg);
	void post_config_variable(ConfigBlock block, const char* name, const char* value, const ConstConfigItem* item);
	void load_viewport_templates(const ConstConfigItem& viewports);
	RenderWorld::RenderParams view_params(const RenderWorldMsg& msg);
	void internal_dispatch_frame_capture();
	// Renders and presents the held view as RENDER_WORLD and PRESENT_FRAME do,
	// the view's camera shifted by the post-projection transform.
	void render_captured_view(const RenderWorldMsg& msg, const Matrix4x4& shift);
	// Waits for the GPU and copies the image just drawn into the back buffer.
	void device_read_back_buffer(void* destination, uint32_t size);
	// The depth-stencil target the held view ends its frame with (the last
	// of its layers that names one), when it has the back buffer's size;
	// null otherwise.
	const RenderTarget* capture_depth_target(const RenderWorldMsg& msg, uint32_t width, uint32_t height);
	void internal_register_world(const RegisterWorldMsg& msg);
	void internal_unregister_world(const UnregisterWorldMsg& msg);
	void internal_update_world(const UpdateWorldMsg& msg);
	void internal_render_world(const RenderWorldMsg& msg);

	// The console's side (ps4/application/rendering/render_interface_ps4.cpp).
	void make_device();
	void destroy_device();
	void device_profiler_begin_frame();
	void device_profiler_end_frame();
	// Under _statistics_cs.
	void copy_device_statistics();
	void device_back_buffer_size(uint32_t& width, uint32_t& height) const;
	// Bytes of `target`'s depth and stencil as one 32-bit word a pixel (depth
	// in the low 24 bits, stencil in the high 8), width x height; 0 when the
	// device keeps no depth there that it can read back.
	uint32_t device_depth_size(const RenderTarget& target) const;
	// Waits for the GPU and writes `target`'s depth and stencil in that form.
	void device_read_back_depth(const RenderTarget& target, void* destination, uint32_t size);

	TraceAllocator _allocator;
	Application& _application;
	GNMRenderDevice* _device;
	GNMFrameStatistics _gnm_statistics;
	GNMMemoryStatistics _gnm_memory_statistics;
	CriticalSection _statistics_cs;
	IdString64 _settings_resource;
	JobManager& _job_manager;
	ResourceManager& _resource_manager;
	Profiler& _profiler;
	MessageRingBuffer* _message_ring_buffer;
	RenderMessage* _temp_message;
	bool _enabled;
	bool _quit;
	bool _open;
	RenderObjectManager* _render_object_manager;
	Vector<Event*> _fences;
	CriticalSection _fence_cs;
	ThreadID _render_thread_id;
	culling::CullingStatistics _culling_stats;
	Array<culling::CullingStatistics::Counter> _culling_counters;
	CriticalSection _user_callback_cs;
	Vector<Callback> _user_callbacks;
	Vector<WorldEntry> _worlds;
	CriticalSection _worlds_cs;
	ShaderManager* _shader_manager;
	LayerManager* _layer_manager;
	ShaderLibraryLoader* _shader_library_loader;
	RenderResourceSet* _global_resource_set;
	ResourceGeneratorManager* _resource_generator_manager;
	Vector<NamedViewportTemplate> _viewport_templates;
	const ConstConfigRoot* _settings;
	FrameCaptureState* _frame_capture;
	unsigned _world_renders;  // views asked for since the last end of frame
	bool _user_settings_applied;  // since the last end of frame
	ViewportTemplate _fallback_viewport_template;  // what a missing name gets after its report
};

// The functions through which the resource manager and the shader manager
// make, hand over and give back resource contexts; the user data is the
// render interface.
namespace render_interface {
RenderResourceContext& new_resource_context(void* user);
void dispatch_resource_context(void* user, RenderResourceContext& context);
void release_resource_context(void* user, RenderResourceContext& context);
void complete_resource_context(void* user, RenderResourceContext& context);
}  // namespace render_interface

}  // namespace kelvaron
