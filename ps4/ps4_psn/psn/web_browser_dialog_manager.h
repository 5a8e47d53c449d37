#pragma once
// The console's web browser shown over the game, on a page or on content kept
// to a list of domains, followed until the player closes it. Main thread only.

#include "foundation/collection/array.h"

namespace kelvaron {

class Allocator;

class IWebBrowserDialogManager {
public:
	// The platform's common-dialog statuses, as it reports them.
	struct Status {
		enum Enum { NONE = 0, IDLE = 1, RUNNING = 2, FINISHED = 3 };
	};

	virtual ~IWebBrowserDialogManager() {}
	// True when the dialog opened.
	virtual bool open_url(const char* url) = 0;
	// At most 20 domains; more open nothing.
	virtual bool open_predetermined_content_url(const char* url, const Array<const char*>& domains) = 0;
	virtual int status() = 0;
	// Follows the dialog; once a frame.
	virtual void update() = 0;
};

// Null when the dialog is not available.
extern IWebBrowserDialogManager* web_browser_manager;

void setup_web_browser(Allocator& a);
void shutdown_web_browser(Allocator& a);

}  // namespace kelvaron
