/*
 * Answers module, user-service and dialog calls from bookkeeping in memory. A call that can be
 * made to fail asks _failures under its own name first and returns that code before it changes
 * anything. The error and message dialogs are two instances of one small state record, and what
 * each last opened stays readable after it closes. Sign-ins come from the pads' back end, while
 * user names live in a map with its own lock.
 */
#include "platform/system/system.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/system_allocator.h"
#include "platform/pad/back_end.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::system {

namespace system_internal {
// One flag for each value a uint16_t can hold, so a module id needs no range check.
bool _loaded[65536];
fault::InjectedFailure _failures;
std::mutex _names_lock;
std::map<UserId, SystemString, std::less<UserId>, SystemAllocator<std::pair<const UserId, SystemString>>> _names;

int injected(const char* call) { return _failures.take(call); }

// The error dialog and the message dialog keep the same state; each call
// names itself for the injected failures.
struct Dialog {
	// Sets the status whatever it was before; an injected failure leaves it unchanged.
	int move_to(const char* call, int next)
	{
		if (int r = injected(call))
			return r;
		status = next;
		return 0;
	}

	void open(const DialogRecord& record)
	{
		last = record;
		status = DIALOG_STATUS_RUNNING;
		// Drops a dismissal left over from before, which would otherwise finish this new dialog at
		// its first update.
		dismissed = false;
	}

	// A dismissal takes effect here and not when it is made: until this runs, the status still
	// reads running. The flag is dropped even when the dialog is not running, so a dismissal made
	// too early has no later effect.
	int update_status()
	{
		if (dismissed && status == DIALOG_STATUS_RUNNING)
			status = DIALOG_STATUS_FINISHED;
		dismissed = false;
		return status;
	}

	DialogRecord last{};
	int status = DIALOG_STATUS_NONE;
	// The player dismissed the running dialog: its next status update finishes it.
	bool dismissed = false;
};

Dialog _error;
Dialog _msg;
}  // namespace system_internal

using namespace system_internal;

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

int load_module(uint16_t id)
{
	if (int r = injected("load_module"))
		return r;
	_loaded[id] = true;
	return 0;
}

int unload_module(uint16_t id)
{
	if (int r = injected("unload_module"))
		return r;
	// Loads are not counted: after two loads of an id, one unload marks it as not loaded.
	_loaded[id] = false;
	return 0;
}

bool is_module_loaded(uint16_t id) { return _loaded[id]; }
int ult_initialize() { return injected("ult_initialize"); }
int ult_finalize() { return injected("ult_finalize"); }
int user_service_initialize(const void*) { return injected("user_service_initialize"); }
int user_service_terminate() { return injected("user_service_terminate"); }
int user_service_get_initial_user(UserId* user)
{
	if (int r = injected("user_service_get_initial_user"))
		return r;
	return platform::pad::back_end().initial_user(user) ? 0 : USER_SERVICE_ERROR_NOT_LOGGED_IN;
}

int user_service_get_event(UserServiceEvent* event)
{
	if (int r = injected("user_service_get_event"))
		return r;
	platform::pad::UserEvent e;
	if (!platform::pad::back_end().next_user_event(&e))
		return USER_SERVICE_ERROR_NO_EVENT;
	// Any type other than USER_EVENT_LOGIN reaches the caller as a logout.
	event->event_type = e.type == platform::pad::USER_EVENT_LOGIN ? USER_SERVICE_EVENT_TYPE_LOGIN
	                                                               : USER_SERVICE_EVENT_TYPE_LOGOUT;
	event->user_id = e.user_id;
	return 0;
}

int user_service_get_user_name(UserId user, char* name, size_t size)
{
	if (int r = injected("user_service_get_user_name"))
		return r;
	if (!name || size == 0)
		return USER_SERVICE_ERROR_INVALID_ARGUMENT;
	// The longest fallback is "User-2147483648", 15 characters and a terminator, which fits.
	char fallback[24];
	snprintf(fallback, sizeof(fallback), "User%d", static_cast<int>(user));
	// Held until the copy is done, because c_str() points into a map entry that set_user_name may
	// replace.
	std::lock_guard<std::mutex> hold(_names_lock);
	auto it = _names.find(user);
	// For user 7 without a set name, size 4 yields "User" with no terminator, while size 8 yields
	// "User7" and three zero bytes.
	strncpy(name, it != _names.end() ? it->second.c_str() : fallback, size);
	return 0;
}

void set_user_name(UserId user, const char* name)
{
	std::lock_guard<std::mutex> hold(_names_lock);
	// A null name still makes an entry, so it does not bring back the "User<id>" fallback.
	_names[user] = name ? name : "";
}

int common_dialog_initialize() { return injected("common_dialog_initialize"); }

void message_box(const char* title, const char* text)
{
	// Null becomes empty text, since passing null for %s is undefined.
	fprintf(stderr, "%s\n\n%s\n", title ? title : "", text ? text : "");
	// Pushes the text out at once even if stderr has been given a buffer, since the program may
	// end right after.
	fflush(stderr);
}

void error_dialog_param_initialize(ErrorDialogParam* p) { memset(p, 0, sizeof(*p)); }

int error_dialog_initialize() { return _error.move_to("error_dialog_initialize", DIALOG_STATUS_INITIALIZED); }
int error_dialog_terminate() { return _error.move_to("error_dialog_terminate", DIALOG_STATUS_NONE); }
int error_dialog_open(const ErrorDialogParam* p)
{
	if (int r = injected("error_dialog_open"))
		return r;
	// An error dialog has no mode or system message, so those two fields are recorded as 0.
	_error.open(DialogRecord{p->error_code, 0, 0, p->user_id});
	return 0;
}
int error_dialog_close() { return _error.move_to("error_dialog_close", DIALOG_STATUS_FINISHED); }
int error_dialog_update_status() { return _error.update_status(); }
int error_dialog_get_status() { return _error.status; }

void msg_dialog_param_initialize(MsgDialogParam* p) { memset(p, 0, sizeof(*p)); }

int msg_dialog_initialize() { return _msg.move_to("msg_dialog_initialize", DIALOG_STATUS_INITIALIZED); }
int msg_dialog_terminate() { return _msg.move_to("msg_dialog_terminate", DIALOG_STATUS_NONE); }
int msg_dialog_open(const MsgDialogParam* p)
{
	if (int r = injected("msg_dialog_open"))
		return r;
	// The message type is copied out of the optional parameter, so the record keeps no pointer to
	// the caller's data; without the parameter the type is 0.
	_msg.open(DialogRecord{0, p->mode, p->sys_msg_param ? p->sys_msg_param->sys_msg_type : 0, p->user_id});
	return 0;
}
int msg_dialog_close() { return _msg.move_to("msg_dialog_close", DIALOG_STATUS_FINISHED); }
int msg_dialog_update_status() { return _msg.update_status(); }
int msg_dialog_get_status() { return _msg.status; }

void dismiss_error_dialog() { _error.dismissed = true; }
void dismiss_msg_dialog() { _msg.dismissed = true; }

// Returns a copy that is all zero before the first open; close and terminate change the status
// alone and leave the record.
DialogRecord last_error_dialog() { return _error.last; }
DialogRecord last_msg_dialog() { return _msg.last; }

}  // namespace platform::system
