/*
 * Runs one process-wide save-data dialog through the statuses none, initialized, running and
 * finished. terminate, open and close first take an injected failure, then check their arguments,
 * then test and change the status under the state's lock. open copies what the caller's pointers
 * reach into an Opened record, so last_opened can answer after the caller's own records are gone.
 */
#include "platform/save_data_dialog/save_data_dialog.h"

#include "platform/common_dialog/dialog_state.h"

#include <cstring>
#include <mutex>

namespace platform::save_data_dialog {

namespace save_data_dialog_internal {

// The code below compares the shared state's status with this namespace's constants, so both sets
// must keep equal numbers.
static_assert(STATUS_NONE == common_dialog::STATUS_NONE && STATUS_INITIALIZED == common_dialog::STATUS_INITIALIZED &&
                  STATUS_RUNNING == common_dialog::STATUS_RUNNING && STATUS_FINISHED == common_dialog::STATUS_FINISHED,
              "the dialog's statuses are the common ones");

common_dialog::DialogState<Opened> _dialog;

}  // namespace save_data_dialog_internal

using namespace save_data_dialog_internal;

void param_initialize(Param* param)
{
	if (param)
		memset(param, 0, sizeof(*param));
}

int initialize() { return _dialog.initialize(ERROR_ALREADY_INITIALIZED); }

int terminate()
{
	if (int r = _dialog.failures.take("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	if (_dialog.status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_dialog.status == STATUS_RUNNING)
		return ERROR_BUSY;
	_dialog.status = STATUS_NONE;
	return 0;
}

int open(const Param* param)
{
	if (int r = _dialog.failures.take("open"))
		return r;
	// dir_name is required because it is dereferenced below; title_id may be null.
	if (!param || !param->items || !param->items->dir_name)
		return ERROR_PARAM;
	if (param->mode == MODE_SYSTEM_MSG && !param->sys_msg_param)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	if (_dialog.status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	// A finished dialog passes this test as an initialized one does, so it can be opened again
	// without another initialize.
	if (_dialog.status == STATUS_RUNNING)
		return ERROR_BUSY;
	// Starts zeroed, so sys_msg_type and value read 0 when no message was given, and title_id is
	// zero when has_title_id is false.
	Opened o{};
	o.mode = param->mode;
	o.disp_type = param->disp_type;
	if (param->sys_msg_param) {
		o.sys_msg_type = param->sys_msg_param->sys_msg_type;
		o.value = param->sys_msg_param->value;
	}
	o.user_id = param->items->user_id;
	o.has_title_id = param->items->title_id != nullptr;
	if (o.has_title_id)
		o.title_id = *param->items->title_id;
	o.dir_name = *param->items->dir_name;
	_dialog.open_locked(o);
	return 0;
}

int close(const CloseParam* param)
{
	if (int r = _dialog.failures.take("close"))
		return r;
	if (!param)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	// A second close finds STATUS_FINISHED and gets ERROR_NOT_RUNNING.
	if (_dialog.status != STATUS_RUNNING)
		return ERROR_NOT_RUNNING;
	_dialog.status = STATUS_FINISHED;
	return 0;
}

int update_status() { return _dialog.update_status(); }

int get_status()
{
	std::lock_guard<std::mutex> hold(_dialog.lock);
	return _dialog.status;
}

bool last_opened(Opened* out) { return _dialog.last_opened(out); }

void finish() { _dialog.finish(); }

void inject_failure(const char* call, int code) { _dialog.failures.set(call, code); }

void reset() { _dialog.reset(); }

}  // namespace platform::save_data_dialog
