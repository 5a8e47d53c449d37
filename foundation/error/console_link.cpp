/*
 * Keeps the installed hook table in one atomic pointer, which threads may read while another
 * replaces it.
 */
#include "foundation/error/console_link.h"

#include <atomic>

namespace kelvaron::console_link {

namespace console_link_internal {
std::atomic<const Hooks*> _hooks{nullptr};
}

void set_hooks(const Hooks* hooks) { console_link_internal::_hooks.store(hooks); }
const Hooks* hooks() { return console_link_internal::_hooks.load(); }

bool console_server_exists()
{
	// One load serves both the checks and the call, so they use the same table.
	const Hooks* h = hooks();
	return h && h->exists && h->exists();
}

}  // namespace kelvaron::console_link
