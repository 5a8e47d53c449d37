#pragma once
// How the error path and logging reach the developer console server without
// depending on it: the server installs these hooks while it exists.

namespace kelvaron::console_link {

struct Hooks {
	// True while a console server exists.
	bool (*exists)();
	// Waits for a tool to connect when none is connected.
	void (*wait_for_connection)(float seconds);
	// Accepts, reads and writes; true once every pending byte is written.
	bool (*update_output)();
	// Queues a "message" for connected tools; the text is `length` bytes and
	// may hold zero bytes.
	void (*send_log)(const char* level, const char* system, const char* message, unsigned length);
	// Queues a "call_stack" message for connected tools.
	void (*send_call_stack)(unsigned count, const void* const* entries);
};

// Installs the hooks (null removes them). The pointed-to table must outlive its use.
void set_hooks(const Hooks* hooks);
// Null while no console server exists.
const Hooks* hooks();
bool console_server_exists();

}  // namespace kelvaron::console_link
