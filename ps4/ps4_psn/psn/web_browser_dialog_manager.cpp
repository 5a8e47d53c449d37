/*
 * Keeps one browser dialog at a time and tracks it through the platform's status value. Both open
 * calls end in a shared routine that initialises the dialog library, fills the parameters and
 * opens the page. From then on update polls the status until it reads finished and terminates the
 * library. Setup loads the system module before the manager exists, and shutdown takes the two
 * down in the opposite order.
 */
#include "ps4/ps4_psn/psn/web_browser_dialog_manager.h"

#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/allocator.h"
#include "platform/system/system.h"
#include "platform/web_browser_dialog/web_browser_dialog.h"
#include "ps4/ps4_psn/psn/check_error.h"

#include <cstring>

namespace kelvaron {

IWebBrowserDialogManager* web_browser_manager = nullptr;

namespace web_browser_dialog_manager_internal {

namespace browser = platform::web_browser_dialog;

constexpr uint16_t WEB_BROWSER_MODULE = 0xAB;
const char* const SYSTEM = "WebBrowser";

class WebBrowserDialogManager : public IWebBrowserDialogManager {
public:
	WebBrowserDialogManager() : _status(Status::NONE) {}
	~WebBrowserDialogManager() override
	{
		// A dialog still followed at destruction is terminated here; after FINISHED, update has
		// already done it.
		if (_status != Status::NONE && _status != Status::FINISHED)
			browser::terminate();
	}

	bool open_url(const char* url) override { return open(url, nullptr); }

	bool open_predetermined_content_url(const char* url, const Array<const char*>& domains) override
	{
		// The platform's record holds 20 domains: a longer list would write past it.
		if (domains.size() > browser::DOMAIN_MAX) {
			logging::error(SYSTEM, "%u domains given, at most %u are allowed", domains.size(), browser::DOMAIN_MAX);
			return false;
		}
		return open(url, &domains);
	}

	int status() override { return _status; }

	void update() override
	{
		if (_status == Status::NONE || _status == Status::FINISHED)
			return;
		_status = browser::update_status();
		// Runs once per dialog, as the next update returns early on FINISHED.
		if (_status == Status::FINISHED)
			browser::terminate();
	}

private:
	bool open(const char* url, const Array<const char*>* domains)
	{
		KV_ASSERT_TEXT(_status != Status::RUNNING, "_status != SCE_COMMON_DIALOG_STATUS_RUNNING",
		               "Browser already running");
		if (_status == Status::RUNNING)
			return false;
		platform::system::UserId user = 0;
		if (int r = platform::system::user_service_get_initial_user(&user)) {
			logging::error(SYSTEM, "failed to get user because of reason %u", static_cast<unsigned>(r));
			return false;
		}
		if (int r = browser::initialize()) {
			logging::error(SYSTEM, "failed to initialize because of reason %u", static_cast<unsigned>(r));
			return false;
		}
		// Forgets the previous dialog's FINISHED, so that a failed open below leaves NONE and
		// neither update nor the destructor terminates a second time.
		_status = Status::NONE;
		browser::Param param;
		browser::param_initialize(&param);
		param.mode = browser::MODE_DEFAULT;
		param.url = url;
		param.user_id = user;
		int r;
		if (domains) {
			browser::PredeterminedContentParam content;
			memset(&content, 0, sizeof(content));
			content.size = browser::PREDETERMINED_CONTENT_PARAM_SIZE;
			for (unsigned i = 0; i < domains->size(); ++i)
				content.domain[i] = (*domains)[i];
			r = browser::open_for_predetermined_content(&param, &content);
		} else {
			r = browser::open(&param);
		}
		// The library was initialised above, so a refused dialog has to undo that before leaving.
		if (r != 0) {
			browser::terminate();
			return false;
		}
		_status = browser::update_status();
		return true;
	}

	int _status;
};

}  // namespace web_browser_dialog_manager_internal

using namespace web_browser_dialog_manager_internal;

void setup_web_browser(Allocator& a)
{
	// If the module does not load, web_browser_manager stays null.
	if (!psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(WEB_BROWSER_MODULE)))
		return;
	KV_ASSERT(web_browser_manager == nullptr, "");
	web_browser_manager = a.make_new<WebBrowserDialogManager>();
}

void shutdown_web_browser(Allocator& a)
{
	KV_ASSERT(web_browser_manager != nullptr, "");
	// Deleted before the module is unloaded, because the destructor may still call into it.
	a.make_delete(web_browser_manager);
	web_browser_manager = nullptr;
	platform::system::unload_module(WEB_BROWSER_MODULE);
}

}  // namespace kelvaron
