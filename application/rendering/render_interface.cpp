/*
 * Starts the render thread and tears it down, and carries work to it as variable-sized records
 * copied into a shared ring. Posting threads build a record and block while the ring is full; the
 * render thread copies records out one by one into a single scratch message and switches on the
 * type. Fences are events whose pointers travel through the same ring, so waiting on one means
 * that everything posted earlier has run. Separate locks guard the fence slots, the user callbacks
 * and the statistics, and none of them is held while waiting on the ring or on a fence.
 */
#include "application/rendering/render_interface.h"

#include "application/rendering/resource_generator/resource_generator_manager.h"

#include "application/application.h"
#include "application/rendering/render_object_manager.h"
#include "application/rendering/shader_library.h"
#include "application/world/render_world.h"
#include "engine/material/material_editor.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/profiler/thread_profiler.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/event.h"
#include "foundation/thread/job_manager.h"

#include <cstring>

namespace kelvaron {

namespace render_interface_internal {

constexpr unsigned RENDER_THREAD_PRIORITY = 1001;
constexpr unsigned long RENDER_THREAD_AFFINITY = 0xF;

// Records are whole words long, so every record's link word in the ring stays
// on a word boundary.
uint32_t record_size(uint32_t payload) { return (static_cast<uint32_t>(sizeof(RenderMessage)) + payload + 3) & ~3u; }

}  // namespace render_interface_internal

using namespace render_interface_internal;

// Construction order matters: the device comes before the back buffer is registered, the ring and
// scratch message before the thread that reads them, and the thread before the shader manager,
// which takes its id.
RenderInterface::RenderInterface(Application& application)
    : _allocator("RenderInterface", memory_globals::default_allocator(), true),
      _application(application),
      _device(nullptr),
      _gnm_statistics(memory_globals::debug_allocator()),
      _job_manager(*application.job_manager()),
      _resource_manager(*application.resource_manager()),
      _profiler(*application.profiler()),
      _message_ring_buffer(nullptr),
      _temp_message(nullptr),
      _enabled(application.rendering_enabled()),
      _quit(false),
      _open(false),
      _render_object_manager(nullptr),
      _fences(_allocator),
      _render_thread_id(0),
      _culling_stats(memory_globals::debug_allocator()),
      _culling_counters(memory_globals::debug_allocator()),
      _user_callbacks(_allocator),
      _worlds(_allocator),
      _shader_manager(nullptr),
      _layer_manager(nullptr),
      _shader_library_loader(nullptr),
      _global_resource_set(nullptr),
      _resource_generator_manager(nullptr),
      _viewport_templates(_allocator),
      _settings(nullptr),
      _frame_capture(nullptr),
      _world_renders(0),
      _user_settings_applied(false),
      _fallback_viewport_template(_allocator, render_interface_worlds::debug_viewport_data())
{
	_frame_capture = memory_globals::debug_allocator().make_new<FrameCaptureState>(memory_globals::debug_allocator());
	_render_object_manager = _allocator.make_new<RenderObjectManager>(&_job_manager);
	_render_object_manager->register_objects();
	make_device();
	_layer_manager = _allocator.make_new<LayerManager>(_allocator);
	_global_resource_set = _allocator.make_new<RenderResourceSet>(_allocator);
	_global_resource_set->register_external(IdString32("back_buffer"), device()->back_buffer());
	_resource_generator_manager = _allocator.make_new<ResourceGeneratorManager>(_allocator);
	_temp_message = static_cast<RenderMessage*>(_allocator.allocate(MAX_MESSAGE_SIZE, 4));
	_message_ring_buffer = _allocator.make_new<MessageRingBuffer>(_allocator, RING_SIZE, "render interface ring buffer");
	// The thread may run before the lines below have finished. It then finds the ring empty and
	// touches none of the members still being made.
	_render_thread_id = _application.thread_manager()->create_thread("renderer", &static_thread_entry, this,
	                                                                  RENDER_THREAD_PRIORITY, RENDER_THREAD_AFFINITY);
	_shader_manager = _allocator.make_new<ShaderManager>(_allocator, _render_thread_id);
	_shader_manager->set_render_resource_interface(this, &render_interface::new_resource_context,
	                                               &render_interface::complete_resource_context);
	_resource_manager.set_render_resource_interface(this, &render_interface::new_resource_context,
	                                                &render_interface::dispatch_resource_context,
	                                                &render_interface::release_resource_context);
	_shader_library_loader = _allocator.make_new<ShaderLibraryLoader>(_allocator, _resource_manager, *_shader_manager);
	// The editor keeps a plain pointer to the shader manager, so the destructor clears it before
	// deleting the manager.
	if (MaterialEditor* editor = render_globals::material_editor())
		editor->set_shader_manager(_shader_manager);
}

// Teardown has two stages. First the render thread is idled, so that the shader objects can go
// while it still runs; then it is stopped and joined, and what it reads from, the ring and the
// scratch message, is freed.
RenderInterface::~RenderInterface()
{
	KV_ASSERT(_worlds.empty(), "%u worlds still registered with the render interface", _worlds.size());
	unload_viewport_templates();
	post_message<void*>(CLOSE_RENDERER, nullptr);
	// From here on no record posted earlier can still be using the shader library or the shader
	// manager.
	wait_until_idle();
	_allocator.make_delete(_shader_library_loader);
	_shader_library_loader = nullptr;
	if (MaterialEditor* editor = render_globals::material_editor())
		editor->set_shader_manager(nullptr);
	_allocator.make_delete(_shader_manager);
	_shader_manager = nullptr;
	// The callbacks were registered with this object as their user data, so they must not outlive
	// it.
	_resource_manager.set_render_resource_interface(nullptr, nullptr, nullptr, nullptr);

	// Taken before QUIT is posted, while the thread is sure to be running still.
	ThreadHandle thread = _application.thread_manager()->handle(_render_thread_id);
	post_message<void*>(QUIT, nullptr);
	_message_ring_buffer->wait_empty();
	_application.thread_manager()->wait_for_thread(thread);

	_allocator.deallocate(_temp_message);
	_allocator.make_delete(_message_ring_buffer);
	_allocator.make_delete(_resource_generator_manager);
	_allocator.make_delete(_global_resource_set);
	_allocator.make_delete(_layer_manager);
	destroy_device();
	_allocator.make_delete(_render_object_manager);
	// A fence that was never waited for still owns its event. The thread that would set it has
	// been joined, so the events can be deleted.
	for (Event* e : _fences)
		_allocator.make_delete(e);
	// Came from the debug allocator, not from _allocator, and must go back there.
	memory_globals::debug_allocator().make_delete(_frame_capture);
}

// --- posting -----------------------------------------------------------------

void RenderInterface::post(uint32_t type, const void* data, uint32_t size)
{
	// Callers have to check rendering() first when the application may run without a renderer.
	KV_ASSERT(_enabled, "No message posting if no renderer is running.");
	KV_ASSERT(size <= MAX_PAYLOAD_SIZE, "Render message payload of %u bytes, at most %u fit", size, MAX_PAYLOAD_SIZE);
	// Tested again after the assertion so that an oversized record is dropped even if execution
	// continues: the render thread's scratch message has room for MAX_PAYLOAD_SIZE bytes and no
	// more.
	if (size > MAX_PAYLOAD_SIZE)
		return;
	if (type >= USER_EVENTS_START) {
		// Held for the check only. Were it still held while waiting on a full ring, the render
		// thread could block on the same lock in internal_user_callback and never drain the ring.
		CriticalSectionHolder hold(_user_callback_cs);
		KV_ASSERT(type - USER_EVENTS_START < _user_callbacks.size(), "Render message type %u has no user callback",
		          type);
		if (type - USER_EVENTS_START >= _user_callbacks.size())
			return;
	}
	// With a header of whole words, a payload of 5 bytes gets 3 bytes of padding and one of 8
	// bytes gets none. The record's size field holds this rounded total, not the payload size.
	uint32_t n = record_size(size);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	RenderMessage* record = static_cast<RenderMessage*>(ta.allocate(n, 4));
	record->type = type;
	record->size = n;
	if (data)
		memcpy(record + 1, data, size);
	else
		memset(record + 1, 0, size);
	// Clears the 0 to 3 padding bytes, so no stale memory is copied into the ring.
	memset(reinterpret_cast<char*>(record + 1) + size, 0, n - sizeof(RenderMessage) - size);
	// A full ring waits for the render thread to drain it; another producer may
	// fill it again before this record goes in, so wait as often as it takes.
	while (!_message_ring_buffer->put(record)) {
		// A record too big for even an empty ring would keep this loop waiting forever.
		bool fits_at_all = n + MessageRingBuffer::LINK_SIZE < RING_SIZE;
		KV_ASSERT(fits_at_all, "[RenderInterface] Reposting of message failed!");
		if (!fits_at_all)
			return;
		_message_ring_buffer->wait_empty();
	}
}

uint32_t RenderInterface::register_user_callback(UserCallback callback, void* user)
{
	// The type is the entry's index plus USER_EVENTS_START: the first function gets 23, the second
	// 24. Matching looks at the function alone, so one function cannot serve two user pointers.
	CriticalSectionHolder hold(_user_callback_cs);
	for (uint32_t i = 0; i < _user_callbacks.size(); ++i)
		if (_user_callbacks[i].callback == callback)
			return USER_EVENTS_START + i;
	_user_callbacks.push_back(Callback{callback, user});
	return USER_EVENTS_START + _user_callbacks.size() - 1;
}

// Reuses the lowest empty slot: with slots {A, null, C} the new id is 1, and with none empty the
// table grows by one.
int RenderInterface::create_fence()
{
	Event* e = _allocator.make_new<Event>(false, false, "render fence");
	int id;
	{
		CriticalSectionHolder hold(_fence_cs);
		id = -1;
		for (uint32_t i = 0; i < _fences.size() && id < 0; ++i)
			if (_fences[i] == nullptr)
				id = static_cast<int>(i);
		if (id < 0) {
			_fences.push_back(nullptr);
			id = static_cast<int>(_fences.size() - 1);
		}
		_fences[static_cast<uint32_t>(id)] = e;
	}
	// Posted after the lock is released, because post may wait for room in the ring. The record
	// carries the event's pointer by value, so the address of the local is enough.
	post_message(FENCE, &e);
	return id;
}

// Empties the slot under the lock before waiting, so the id can be handed out again at once and a
// second wait on it finds nothing. The wait itself runs unlocked, and the waiter deletes the
// event.
void RenderInterface::wait_for_fence(int id)
{
	Profile p("RI::wait_for_fence");
	Event* e = nullptr;
	{
		CriticalSectionHolder hold(_fence_cs);
		if (id >= 0 && static_cast<uint32_t>(id) < _fences.size()) {
			e = _fences[static_cast<uint32_t>(id)];
			_fences[static_cast<uint32_t>(id)] = nullptr;
		}
	}
	KV_ASSERT(e != nullptr, "Render fence %d is not outstanding", id);
	if (!e)
		return;
	e->wait();
	_allocator.make_delete(e);
}

// Must not be called on the render thread, which would then wait for a fence that only it can set.
void RenderInterface::wait_until_idle() { wait_for_fence(create_fence()); }

// --- the render thread -------------------------------------------------------

void RenderInterface::static_thread_entry(void* user) { static_cast<RenderInterface*>(user)->thread_entry(); }

void RenderInterface::thread_entry()
{
	// The profiler and the error context stack belong to this thread, so they are made here and
	// deleted here in reverse order.
	profiler::make_thread_profiler(memory_globals::debug_allocator(), _profiler);
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	while (!_quit) {
		// Each get overwrites the scratch message, so a handler's payload pointer is good only
		// until the handler returns. With nothing to read, the thread helps with pool jobs until
		// the ring has a record.
		if (_message_ring_buffer->get(_temp_message))
			process_message(*_temp_message);
		else
			_job_manager.thread_pool().do_work_while_waiting_for(_message_ring_buffer->not_empty_event());
	}
	// The loop ends right after QUIT without another get, so the ring is marked empty here for the
	// destructor, which waits for that state.
	_message_ring_buffer->set_empty();
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	profiler::delete_thread_profiler(memory_globals::debug_allocator());
}

// The payload starts directly behind the header. Each cast must name the type that was passed to
// post_message, as nothing in the record tells it.
void RenderInterface::process_message(const RenderMessage& message)
{
	const void* payload = &message + 1;
	switch (message.type) {
	// The loop condition is tested next, so records queued behind QUIT are not handled.
	case QUIT: _quit = true; break;
	case OPEN_RENDERER:
		internal_open_renderer(static_cast<const RenderDeviceSettingsMsg*>(payload)->settings);
		break;
	case UPDATE_CONFIG: internal_set_config_variable(*static_cast<const SetConfigVariable*>(payload)); break;
	case DISPATCH_FRAME_CAPTURE: internal_dispatch_frame_capture(); break;
	case RUN_RESOURCE_GENERATOR:
		internal_run_resource_generator(*static_cast<const RunResourceGeneratorMsg*>(payload));
		break;
	case REGISTER_WORLD: internal_register_world(*static_cast<const RegisterWorldMsg*>(payload)); break;
	case UNREGISTER_WORLD: internal_unregister_world(*static_cast<const UnregisterWorldMsg*>(payload)); break;
	case RENDER_WORLD: internal_render_world(*static_cast<const RenderWorldMsg*>(payload)); break;
	case UPDATE_WORLD: internal_update_world(*static_cast<const UpdateWorldMsg*>(payload)); break;
	case BEGIN_FRAME: internal_begin_frame(); break;
	case END_FRAME: internal_end_frame(); break;
	case PRESENT_FRAME: internal_present_frame(*static_cast<const PresentFrameMsg*>(payload)); break;
	case DISPATCH_RESOURCE_CONTEXTS: internal_dispatch(*static_cast<const ResourceContextsMsg*>(payload)); break;
	// The payload is the pointer itself, hence the extra level of indirection.
	case FENCE: (*static_cast<Event* const*>(payload))->set(); break;
	case CLOSE_RENDERER: internal_close_renderer(); break;
	case DISPATCH_RENDER_CONTEXTS:
		internal_dispatch_render_contexts(*static_cast<const RenderContextsMsg*>(payload));
		break;
	case RELEASE_RENDER_CONTEXTS:
		internal_release_render_contexts(*static_cast<const RenderContextsMsg*>(payload));
		break;
	// Built-in types without a case, such as WINDOW_RESIZE, are ignored.
	default:
		if (message.type >= USER_EVENTS_START)
			internal_user_callback(message.type, payload);
		break;
	}
}

void RenderInterface::internal_open_renderer(RenderDeviceSettings* settings) { device()->open(settings); }

void RenderInterface::internal_user_callback(uint32_t type, const void* payload)
{
	// Copies the entry under the lock and calls it afterwards, so a long callback does not hold up
	// posting of user types, and a registration that grows the vector cannot move the entry in
	// use.
	Callback c{nullptr, nullptr};
	{
		CriticalSectionHolder hold(_user_callback_cs);
		if (type - USER_EVENTS_START < _user_callbacks.size())
			c = _user_callbacks[type - USER_EVENTS_START];
	}
	if (c.callback)
		c.callback(c.user, type, payload);
}

// Only the settings pointer travels in the record, so the settings must stay alive until it is
// handled; the fence wait guarantees that before returning.
void RenderInterface::open_renderer(RenderDeviceSettings* settings)
{
	RenderDeviceSettingsMsg msg{settings};
	post_message(OPEN_RENDERER, &msg);
	wait_for_fence(create_fence());
	_open = true;
}

// --- accessors ---------------------------------------------------------------

const char* RenderInterface::render_config_resource() const { return _application.render_config_resource(); }

// The return value is copied before the lock's holder is destroyed, so the caller gets one
// consistent set of figures.
GNMFrameStatistics RenderInterface::gnm_frame_statistics()
{
	CriticalSectionHolder hold(_statistics_cs);
	return _gnm_statistics;
}

GNMMemoryStatistics RenderInterface::gnm_memory_statistics()
{
	CriticalSectionHolder hold(_statistics_cs);
	return _gnm_memory_statistics;
}

// Copies the whole array under the lock, unlike culling_stats(), which hands out a reference
// without locking.
Array<culling::CullingStatistics::Counter> RenderInterface::culling_counters()
{
	CriticalSectionHolder hold(_statistics_cs);
	return _culling_counters;
}

}  // namespace kelvaron
