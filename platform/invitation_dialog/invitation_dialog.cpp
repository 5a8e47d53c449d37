#include "platform/invitation_dialog/invitation_dialog.h"

#include "platform/fault/injected_failure.h"

#include <cstring>
#include <mutex>

namespace platform::invitation_dialog {

namespace invitation_dialog_internal {

struct Outcome {
	int result = RESULT_USER_CANCELED;
	unsigned count = 0;
	np::OnlineId ids[ADDRESS_USER_LIST_MAX_SIZE] = {};
};

std::mutex _lock;
fault::InjectedFailure _failures;
int _status = STATUS_NONE;
bool _scripted = false;
Outcome _script;
unsigned _script_updates = 0;
// The dialog that runs or has finished.
Outcome _outcome;
unsigned _updates_left = 0;
bool _has_end = false;
unsigned _max_recipients = 0;
OpenRecord _last_open{};

int injected(const char* call) { return _failures.take(call); }

Outcome make_outcome(int result, const char* const* online_ids, unsigned count)
{
	Outcome o;
	o.result = result;
	o.count = count < ADDRESS_USER_LIST_MAX_SIZE ? count : ADDRESS_USER_LIST_MAX_SIZE;
	for (unsigned i = 0; i < o.count; ++i)
		strncpy(o.ids[i].data, online_ids[i] ? online_ids[i] : "", np::ONLINE_ID_MAX_LENGTH);
	return o;
}

}  // namespace invitation_dialog_internal

using namespace invitation_dialog_internal;

int initialize()
{
	if (int r = injected("initialize"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_NONE)
		return ERROR_ALREADY_INITIALIZED;
	_status = STATUS_INITIALIZED;
	return 0;
}

int terminate()
{
	if (int r = injected("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	_status = STATUS_NONE;
	return 0;
}

void param_initialize(Param* param)
{
	memset(param, 0, sizeof(*param));
	param->size = sizeof(*param);
}

int open(const Param* param)
{
	if (int r = injected("open"))
		return r;
	if (!param || !param->data_param)
		return ERROR_ARG_NULL;
	if (param->size != sizeof(Param) || param->mode != MODE_SEND ||
	    param->data_param->address_param.address_type != ADDRESS_TYPE_USERSELECT ||
	    param->data_param->address_param.max_recipients == 0)
		return ERROR_PARAM_INVALID;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_status == STATUS_RUNNING)
		return ERROR_BUSY;
	_status = STATUS_RUNNING;
	_max_recipients = param->data_param->address_param.max_recipients;
	_last_open = OpenRecord{};
	_last_open.mode = param->mode;
	_last_open.user_id = param->user_id;
	_last_open.address_type = param->data_param->address_param.address_type;
	_last_open.max_recipients = _max_recipients;
	if (param->data_param->user_message)
		strncpy(_last_open.user_message, param->data_param->user_message, sizeof(_last_open.user_message) - 1);
	if (param->data_param->session_id)
		memcpy(_last_open.session_id, param->data_param->session_id->data, sizeof(SessionId::data));
	_has_end = _scripted;
	_outcome = _scripted ? _script : Outcome{};
	_updates_left = _script_updates;
	_scripted = false;
	return 0;
}

int update_status()
{
	if (int r = injected("update_status"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_RUNNING && _has_end) {
		if (_updates_left > 0)
			--_updates_left;
		if (_updates_left == 0)
			_status = STATUS_FINISHED;
	}
	return _status;
}

int get_result(Result* result)
{
	if (int r = injected("get_result"))
		return r;
	if (!result)
		return ERROR_ARG_NULL;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_FINISHED)
		return ERROR_NOT_RUNNING;
	result->result = _outcome.result;
	if (result->sent_online_ids) {
		unsigned n = _outcome.count < _max_recipients ? _outcome.count : _max_recipients;
		result->sent_online_ids->count = n;
		for (unsigned i = 0; i < n; ++i)
			result->sent_online_ids->online_ids[i] = _outcome.ids[i];
	}
	return 0;
}

void script_next(int result, const char* const* online_ids, unsigned count, unsigned updates)
{
	std::lock_guard<std::mutex> hold(_lock);
	_scripted = true;
	_script = make_outcome(result, online_ids, count);
	_script_updates = updates;
}

void finish(int result, const char* const* online_ids, unsigned count)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_RUNNING)
		return;
	_outcome = make_outcome(result, online_ids, count);
	_has_end = true;
	_updates_left = 0;
	_status = STATUS_FINISHED;
}

OpenRecord last_open()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _last_open;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void clear_injected_failures() { _failures.clear(); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_status = STATUS_NONE;
	_scripted = false;
	_script = Outcome{};
	_script_updates = 0;
	_outcome = Outcome{};
	_updates_left = 0;
	_has_end = false;
	_max_recipients = 0;
	_last_open = OpenRecord{};
	_failures.clear();
}

}  // namespace platform::invitation_dialog
