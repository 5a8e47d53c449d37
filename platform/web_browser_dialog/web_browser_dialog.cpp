/*
 * Checks the requests to open a browser dialog and records what was asked in a shared dialog
 * state, which holds the status, the lock and the injected failures. Both ways of opening end in
 * open_locked, which copies the caller's strings. Opening needs initialize first, and again after
 * terminate.
 */
#include "platform/web_browser_dialog/web_browser_dialog.h"

#include "platform/common_dialog/dialog_state.h"

#include <cstring>
#include <mutex>

namespace platform::web_browser_dialog {

namespace web_browser_dialog_internal {

// The code below compares the shared state's status with this dialog's own constants, which works
// only while the values agree.
static_assert(STATUS_NONE == common_dialog::STATUS_NONE && STATUS_INITIALIZED == common_dialog::STATUS_INITIALIZED &&
                  STATUS_RUNNING == common_dialog::STATUS_RUNNING && STATUS_FINISHED == common_dialog::STATUS_FINISHED,
              "the dialog's statuses are the common ones");

common_dialog::DialogState<Opened> _dialog;

void copy_text(char* out, size_t size, const char* s)
{
	strncpy(out, s ? s : "", size - 1);
	// strncpy writes no terminator when the text fills its limit. With size 8, a 10-character text
	// becomes its first 7 and a zero.
	out[size - 1] = 0;
}

// The caller holds the dialog's lock. Parameters are judged before the status, and a finished
// dialog can be opened again without a new initialize.
int open_locked(const Param* param, const PredeterminedContentParam* content)
{
	if (!param || param->size != PARAM_SIZE || !param->url)
		return ERROR_PARAM;
	if (content && content->size != PREDETERMINED_CONTENT_PARAM_SIZE)
		return ERROR_PARAM;
	if (_dialog.status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	if (_dialog.status == STATUS_RUNNING)
		return ERROR_BUSY;
	Opened o{};
	o.mode = param->mode;
	o.user_id = param->user_id;
	copy_text(o.url, sizeof(o.url), param->url);
	// Copying ends at the first null entry, so domains after a gap are ignored.
	if (content)
		for (unsigned i = 0; i < DOMAIN_MAX && content->domain[i]; ++i)
			copy_text(o.domain[o.domains++], sizeof(o.domain[0]), content->domain[i]);
	_dialog.open_locked(o);
	return 0;
}

}  // namespace web_browser_dialog_internal

using namespace web_browser_dialog_internal;

void param_initialize(Param* param)
{
	if (!param)
		return;
	memset(param, 0, sizeof(*param));
	// open_locked refuses any other size, so a Param that skips this must set it itself.
	param->size = PARAM_SIZE;
}

int initialize() { return _dialog.initialize(ERROR_ALREADY_INITIALIZED); }

int terminate()
{
	if (int r = _dialog.failures.take("terminate"))
		return r;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	if (_dialog.status == STATUS_NONE)
		return ERROR_NOT_INITIALIZED;
	_dialog.status = STATUS_NONE;
	return 0;
}

int open(const Param* param)
{
	if (int r = _dialog.failures.take("open"))
		return r;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	return open_locked(param, nullptr);
}

int open_for_predetermined_content(const Param* param, const PredeterminedContentParam* content)
{
	if (int r = _dialog.failures.take("open_for_predetermined_content"))
		return r;
	// Refused here because open_locked takes null content to mean a plain open.
	if (!content)
		return ERROR_PARAM;
	std::lock_guard<std::mutex> hold(_dialog.lock);
	return open_locked(param, content);
}

int update_status() { return _dialog.update_status(); }

bool last_opened(Opened* out) { return _dialog.last_opened(out); }

void finish() { _dialog.finish(); }

bool initialized()
{
	std::lock_guard<std::mutex> hold(_dialog.lock);
	return _dialog.status != STATUS_NONE;
}

void inject_failure(const char* call, int code) { _dialog.failures.set(call, code); }

void reset() { _dialog.reset(); }

}  // namespace platform::web_browser_dialog
