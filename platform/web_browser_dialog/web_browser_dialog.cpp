#include "platform/web_browser_dialog/web_browser_dialog.h"

#include "platform/fault/injected_failure.h"

#include <cstring>
#include <mutex>

namespace platform::web_browser_dialog {

namespace web_browser_dialog_internal {

std::mutex _lock;
fault::InjectedFailure _failures;
int _status = STATUS_NONE;
bool _opened = false;
Opened _last{};

void copy_text(char* out, size_t size, const char* s)
{
	strncpy(out, s ? s : "", size - 1);
	out[size - 1] = 0;
}

int open_locked(const Param* param, const PredeterminedContentParam* content)
{
	if (!param || param->size != PARAM_SIZE || !param->url)
		return ERROR_PARAM;
	if (content && content->size != PREDETERMINED_CONTENT_PARAM_SIZE)
		return ERROR_PARAM;
	if (_status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_status == STATUS_RUNNING)
		return ERROR_BUSY;
	Opened o{};
	o.mode = param->mode;
	o.user_id = param->user_id;
	copy_text(o.url, sizeof(o.url), param->url);
	if (content)
		for (unsigned i = 0; i < DOMAIN_MAX && content->domain[i]; ++i)
			copy_text(o.domain[o.domains++], sizeof(o.domain[0]), content->domain[i]);
	_last = o;
	_opened = true;
	_status = STATUS_RUNNING;
	return 0;
}

}  // namespace web_browser_dialog_internal

using namespace web_browser_dialog_internal;

void param_initialize(Param* param)
{
	if (!param)
		return;
	memset(param, 0, sizeof(*param));
	param->size = PARAM_SIZE;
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
	_status = STATUS_NONE;
	return 0;
}

int open(const Param* param)
{
	if (int r = _failures.take("open"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	return open_locked(param, nullptr);
}

int open_for_predetermined_content(const Param* param, const PredeterminedContentParam* content)
{
	if (int r = _failures.take("open_for_predetermined_content"))
		return r;
	if (!content)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_lock);
	return open_locked(param, content);
}

int update_status()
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

bool initialized()
{
	std::lock_guard<std::mutex> hold(_lock);
	return _status != STATUS_NONE;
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

}  // namespace platform::web_browser_dialog
