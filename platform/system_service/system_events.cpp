/*
 * Keeps a first-in, first-out queue of system events beside the background, overlay, splash and
 * safe-area settings, all under _events_lock. Tests fill it through push_event and the setters,
 * and the program reads it through get_status and receive_event. Those two take an injected
 * failure before they look at their argument or the queue.
 */
#include "platform/system_service/system_events.h"

#include "platform/system_service/system_service.h"
#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace platform::system_service {

namespace system_events_internal {

std::mutex _events_lock;
// Built on first use, so static initializers in other files may already push events. It returns a
// reference, so callers hold _events_lock for as long as they use it.
std::deque<Event, SystemAllocator<Event>>& events()
{
	static std::deque<Event, SystemAllocator<Event>> e;
	return e;
}
bool _in_background = false;
bool _ui_overlaid = false;
bool _splash_hidden = false;
float _safe_area_ratio = 1.0f;

}  // namespace system_events_internal

using namespace system_events_internal;

int get_status(Status* status)
{
	if (int r = injected_failure("get_status"))
		return r;
	if (!status)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_events_lock);
	// Fields not set below thus read as false or zero.
	memset(status, 0, sizeof(*status));
	// The count is a snapshot: another thread may take an event before the caller acts on it, so
	// receive_event can still answer ERROR_NO_EVENT.
	status->event_num = static_cast<int32_t>(events().size());
	status->is_in_background_execution = _in_background;
	status->is_system_ui_overlaid = _ui_overlaid;
	return 0;
}

int receive_event(Event* event)
{
	// An injected failure leaves the queue alone, so the same event is there for the next call.
	if (int r = injected_failure("receive_event"))
		return r;
	if (!event)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_events_lock);
	if (events().empty())
		return ERROR_NO_EVENT;
	*event = events().front();
	// Removed after the copy, because popping destroys the element that front() refers to.
	events().pop_front();
	return 0;
}

int hide_splash_screen()
{
	std::lock_guard<std::mutex> hold(_events_lock);
	_splash_hidden = true;
	return 0;
}

int get_display_safe_area_info(DisplaySafeAreaInfo* info)
{
	if (!info)
		return ERROR_PARAMETER;
	std::lock_guard<std::mutex> hold(_events_lock);
	memset(info, 0, sizeof(*info));
	info->ratio = _safe_area_ratio;
	return 0;
}

void push_event(const Event& event)
{
	std::lock_guard<std::mutex> hold(_events_lock);
	events().push_back(event);
}

void set_background(bool in_background, bool ui_overlaid)
{
	std::lock_guard<std::mutex> hold(_events_lock);
	_in_background = in_background;
	_ui_overlaid = ui_overlaid;
}

void set_safe_area_ratio(float ratio)
{
	std::lock_guard<std::mutex> hold(_events_lock);
	_safe_area_ratio = ratio;
}

bool splash_screen_hidden()
{
	std::lock_guard<std::mutex> hold(_events_lock);
	return _splash_hidden;
}

void reset_events()
{
	std::lock_guard<std::mutex> hold(_events_lock);
	events().clear();
	// These values repeat the initializers at the top and must change together with them.
	_in_background = false;
	_ui_overlaid = false;
	_splash_hidden = false;
	_safe_area_ratio = 1.0f;
}

}  // namespace platform::system_service
