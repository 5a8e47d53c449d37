#include "platform/ime_dialog/ime_dialog.h"

#include "platform/fault/injected_failure.h"

#include <cstring>
#include <mutex>

namespace platform::ime_dialog {

namespace ime_dialog_internal {

std::mutex _lock;
fault::InjectedFailure _failures;
int _status = STATUS_NONE;
int32_t _end_status = END_STATUS_OK;
Opened _opened;
bool _has_opened = false;
// The caller's buffer while the keyboard runs.
char16_t* _buffer = nullptr;
uint32_t _max_length = 0;

// Copies a zero-ended wide text into `size` units, cut and always ended.
void copy_text(char16_t* out, size_t size, const char16_t* s)
{
	size_t n = 0;
	for (; s && s[n] && n + 1 < size; ++n)
		out[n] = s[n];
	out[n] = 0;
}

}  // namespace ime_dialog_internal

using namespace ime_dialog_internal;

void param_init(Param* param)
{
	if (!param)
		return;
	memset(param, 0, sizeof(*param));
}

int init(const Param* param, const ParamExtended* extended)
{
	if (int r = _failures.take("init"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_NONE)
		return ERROR_BUSY;
	if (!param || !param->input_text_buffer || param->max_text_length == 0 ||
	    param->max_text_length > MAX_TEXT_LENGTH)
		return ERROR_PARAM;
	memset(&_opened, 0, sizeof(_opened));
	_opened.param = *param;
	_opened.has_extended = extended != nullptr;
	if (extended)
		_opened.extended = *extended;
	copy_text(_opened.placeholder, 256, param->placeholder);
	copy_text(_opened.title, 256, param->title);
	copy_text(_opened.initial_text, param->max_text_length + 1, param->input_text_buffer);
	_has_opened = true;
	_buffer = param->input_text_buffer;
	_max_length = param->max_text_length;
	_status = STATUS_RUNNING;
	return 0;
}

int get_status()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _status;
}

int abort()
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_RUNNING)
		return ERROR_NOT_OPENED;
	_status = STATUS_FINISHED;
	_end_status = END_STATUS_ABORTED;
	return 0;
}

int get_result(Result* result)
{
	if (int r = _failures.take("get_result"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (!result)
		return ERROR_PARAM;
	if (_status != STATUS_FINISHED)
		return ERROR_NOT_FINISHED;
	memset(result, 0, sizeof(*result));
	result->end_status = _end_status;
	return 0;
}

int term()
{
	if (int r = _failures.take("term"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	if (_status == STATUS_NONE)
		return ERROR_NOT_OPENED;
	_status = STATUS_NONE;
	_buffer = nullptr;
	return 0;
}

bool last_opened(Opened* out)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_has_opened && out)
		*out = _opened;
	return _has_opened;
}

void finish(const char16_t* text, int32_t end_status)
{
	std::lock_guard<std::mutex> hold(_lock);
	if (_status != STATUS_RUNNING)
		return;
	if (text && end_status == END_STATUS_OK)
		copy_text(_buffer, _max_length + 1, text);
	_status = STATUS_FINISHED;
	_end_status = end_status;
}

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	_failures.clear();
	_status = STATUS_NONE;
	_end_status = END_STATUS_OK;
	_has_opened = false;
	_buffer = nullptr;
	_max_length = 0;
}

}  // namespace platform::ime_dialog
