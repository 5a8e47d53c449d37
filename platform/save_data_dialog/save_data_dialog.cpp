#include "platform/save_data_dialog/save_data_dialog.h"

#include "platform/fault/injected_failure.h"

#include <cstring>
#include <mutex>

namespace platform::save_data_dialog {

namespace save_data_dialog_internal {

std::mutex _lock;
fault::InjectedFailure _failures;
int _status = STATUS_NONE;
bool _opened = false;
Opened _last{};

}  // namespace save_data_dialog_internal

using namespace save_data_dialog_internal;

void param_initialize(Param* param)
{
	if (param)
		memset(param, 0, sizeof(*param));
}

int initialize()
{
	if (int r = _failures.take("initialize"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_NONE)
		return ERROR_ALREADY_INITIALIZED;
	_status = STATUS_INITIALIZED;
	return 0;
}

int terminate()
{
	if (int r = _failures.take("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_status == STATUS_RUNNING)
		return ERROR_BUSY;
	_status = STATUS_NONE;
	return 0;
}

int open(const Param* param)
{
	if (int r = _failures.take("open"))
		return r;
	if (!param || !param->items || !param->items->dir_name)
		return ERROR_PARAM;
	if (param->mode == MODE_SYSTEM_MSG && !param->sys_msg_param)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_status == STATUS_RUNNING)
		return ERROR_BUSY;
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
	_last = o;
	_opened = true;
	_status = STATUS_RUNNING;
	return 0;
}

int close(const CloseParam* param)
{
	if (int r = _failures.take("close"))
		return r;
	if (!param)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_RUNNING)
		return ERROR_NOT_RUNNING;
	_status = STATUS_FINISHED;
	return 0;
}

int update_status()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _status;
}

int get_status()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _status;
}

bool last_opened(Opened* out)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_opened && out)
		*out = _last;
	return _opened;
}

void finish()
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_RUNNING)
		_status = STATUS_FINISHED;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_status = STATUS_NONE;
	_opened = false;
	_last = Opened{};
	_failures.clear();
}

}  // namespace platform::save_data_dialog
