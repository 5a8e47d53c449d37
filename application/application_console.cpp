// The application's developer-console receivers: boot commands during
// start-up, console commands, localizer overrides and editor messages, and the
// start-up hand-shake with a script debugger.

#include "application/application.h"

#include "application/application_options.h"
#include "application/localization/localizer.h"
#include "application/rendering/shading_environment_editor.h"
#include "application/settings.h"
#include "engine/material/material_editor.h"
#include "engine/renderer/render_globals.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/path.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_port.h"
#include "foundation/network/console_server.h"
#include "foundation/network/ip_address.h"
#include "foundation/network/socket.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/timer/timer.h"

#include <string.h>

namespace kelvaron {

namespace application_console_internal {

ConsolePort& console() { return console_port::server(); }

IPAddress listen_address(const char* requested)
{
	// `requested` must not be null, as its first character is read. An empty string means
	// loopback, so only tools on the same machine can connect unless an address is given.
	if (requested[0] == 0)
		return IPAddress::loopback();
	if (!IPAddress::is_dotted_quad(requested)) {
		logging::error("Application", "Console address %s is not a dotted IPv4 address; listening on 127.0.0.1",
		               requested);
		return IPAddress::loopback();
	}
	return IPAddress(requested);
}


}  // namespace application_console_internal

using application_console_internal::console;

void Application::setup_console()
{
	// Sockets need the network layer first; shutdown_console() closes the server before it in
	// turn.
	network_init::init();
	// With a relay the server is set up with the relay's host and port, so the listening address
	// from the options is not used and not logged.
	if (_options.has_console_relay()) {
		console_server::init(_options.console_relay_host(), _options.console_relay_port());
	} else {
		console_server::init(_options.port(), application_console_internal::listen_address(_options.console_address()));
		char address[16];
		SocketAddress bound = console_server::get()->socket_address();
		bound.address().to_string(address);
		logging::info("Application", "Console server listening on %s:%d", address, bound.port());
	}
	// Hooked before the wait, so that a boot command sent by a tool as soon as it connects finds
	// its receiver.
	setup_boot_commands();
	console_server::get()->wait_for_connection(_options.wait_for_connection(), 0.0f);
}

void Application::shutdown_console()
{
	console_server::shutdown();
	network_init::shutdown();
}

void Application::pump_console_for_connected_tools()
{
	// Messages that a tool sent right after connecting during the start-up
	// wait are handled before the game starts.
	if (_options.wait_for_connection() <= 0.0f)
		return;
	// The first delta() only sets the starting point. The loop then polls without sleeping until
	// 0.2 seconds have added up; the bound on `i` merely keeps the counter from overflowing.
	OpaqueTime time;
	timer::delta(time);
	double elapsed = 0.0;
	for (int i = 0; i < 2147483647 && elapsed < 0.2; ++i) {
		console().update();
		elapsed += timer::delta(time);
	}
}

void Application::setup_boot_commands() { console().hook_receiver("boot_command", &boot_command_cb, this); }

// From here on the debugger's hello no longer reaches boot_command(), so this belongs after
// wait_for_script_debugger().
void Application::unhook_boot_commands() { console().unhook_receiver("boot_command"); }

// Runs late in init() because the receivers rely on what came before: a reboot uses the renderer,
// the settings and the game.
void Application::setup_commands()
{
	console().hook_receiver("command", &command_cb, this);
	console().hook_receiver("localizer", &localizer_cb, nullptr);
	console().hook_receiver("editor", &editor_command, this);
}

// `user` has to be the Application passed to hook_receiver(), as the cast is unchecked.
void Application::boot_command_cb(void* user, DynamicConfigValue& m) { static_cast<Application*>(user)->boot_command(m); }

void Application::command_cb(void* user, DynamicConfigValue& m) { static_cast<Application*>(user)->command(m); }

void Application::boot_command(DynamicConfigValue& m)
{
	// The only boot command known is the debugger's hello, which ends the loop in
	// wait_for_script_debugger(). Anything else is logged, with empty text if the message is not a
	// string.
	const DynamicConfigValue& message = m["message"];
	if (message.equals_string("script_debugger_connected")) {
		set_script_debugger_connected(true);
		return;
	}
	logging::command("Unknown boot command %s", message.is_string() ? message.to_string_unsafe() : "");
}

// Handles "reboot" itself and passes any other non-empty command on to the game, as the whole
// message and not just its name.
void Application::command(DynamicConfigValue& m)
{
	const DynamicConfigValue& message = m;
	const DynamicConfigValue& name = message["command"];
	// A missing command counts as the empty one, which does nothing; one of
	// the wrong type is a tool's mistake worth telling it about.
	if (!name.is_nil() && !name.is_string()) {
		logging::error("Application", "Console command message whose \"command\" is not a string");
		return;
	}
	const char* command = name.is_string() ? name.to_string_unsafe() : "";
	if (strcmp(command, "reboot") == 0) {
		const DynamicConfigValue& args = message["arg"];
		// A missing "arg" is fine and means a reboot without options; one of another type stops
		// the command before anything changes.
		if (!args.is_nil() && !args.is_array()) {
			logging::error("Application", "reboot: \"arg\" is not an array; nothing is done");
			return;
		}
		// Both names point into the message `m`, so it must stay unchanged until reboot() has
		// copied them. Null means that the option was not given.
		const char* ini = nullptr;
		const char* editor_ini = nullptr;
		bool force_unload = false;
		// Options and values alternate. With ["-ini", "test", "-force-unload", "true"], i = 0
		// takes "test" and moves to 1, then i = 2 takes "true". Unknown entries are skipped one at
		// a time, and a repeated option overrides the earlier one.
		for (unsigned i = 0; i < args.size(); ++i) {
			const DynamicConfigValue& a = args[i];
			// An option at the end of the list has no value and counts as absent.
			bool has_value = i + 1 < args.size() && args[i + 1].is_string();
			if (a.equals_string("-ini") && has_value)
				ini = args[++i].to_string_unsafe();
			else if (a.equals_string("-editor-ini") && has_value)
				editor_ini = args[++i].to_string_unsafe();
			else if (a.equals_string("-force-unload") && i + 1 < args.size())
				force_unload = args[++i].equals_string("true");
		}
		// The names become file names under the data directory.
		for (const char* n : {ini, editor_ini}) {
			// An option that was not given is null and skipped. For the others the path check
			// returns the reason for refusal, or null when the name is acceptable.
			if (const char* why = n ? path::refuse_outside_root(n) : nullptr) {
				logging::error("Application", "reboot: refused settings file name %s: %s", n, why);
				return;
			}
		}
		// Settings a tool names, or that were edited since start-up, are loaded
		// before the game is torn down: one that is missing or does not load
		// must not end the running program.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		// The names are built by the same rules as in reboot(). The two have to stay in step, or
		// the check would look at other files than the ones loaded afterwards.
		DynamicString ini_file(ta, _options.ini_file());
		if (ini && ini[0]) {
			ini_file = ini;
			append(ini_file, ".ini");
		}
		DynamicString editor_file(ta);
		if (editor_ini && editor_ini[0]) {
			editor_file = editor_ini;
			append(editor_file, ".ini");
		}
		DynamicString failure(ta);
		// The last exit without effect: a failure is logged with its reason and the running game
		// carries on. After this the game is deleted.
		if (!settings::check(_options.bundle_or_data_directory(), ini_file.c_str(), editor_file.c_str(), failure)) {
			logging::error("Application", "reboot: %s; nothing is done", failure.c_str());
			return;
		}
		reboot(ini, editor_ini, force_unload);
	} else if (command[0] != 0) {
		// During shutdown() the game is deleted well before the console is, so a late command may
		// find no game and is dropped.
		if (_game)
			_game->command(m);
	}
}

void Application::wait_for_script_debugger()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue game_init(ta);
	game_init.set_empty_object();
	game_init["type"] = "game";
	game_init["message"] = "game_init";
	// Sent whether or not a wait follows, and ahead of it, so that a listening tool learns the
	// game is starting and can answer during the wait.
	console().send(game_init);

	float t = _options.wait_for_debugger_connection();
	// Zero or a negative time turns the wait off, and start-up continues at once.
	if (t <= 0.0f) {
		logging::info("Application", "No waiting for script debugger to get connected.");
		return;
	}
	double elapsed = 0.0;
	OpaqueTime time;
	timer::delta(time);
	// update() delivers the boot command that sets the flag, so the loop would run to its limit if
	// the boot receiver were not hooked. With t = 5 it ends when the debugger reports in or after
	// about 5 seconds.
	while (elapsed < t) {
		console().update();
		elapsed += timer::delta(time);
		if (_script_debugger_connected)
			break;
		// Sleeps one millisecond per round so that the wait does not keep a core busy.
		thread_platform::sleep_microseconds(1000);
	}
	logging::info("Application", "Waited %f seconds for script debugger. Script debugger connected : %s", elapsed,
	              _script_debugger_connected ? "true" : "false");
	// Cleared after it has been logged, so a later script_debugger_connected() returns false
	// unless the flag is set again.
	_script_debugger_connected = false;
}

void localizer_cb(void*, DynamicConfigValue& m)
{
	// "override" adds its translations to those already set, skipping values that are not strings,
	// and "clear_overrides" drops them all. Other messages do nothing.
	const DynamicConfigValue& message = m["message"];
	if (message.equals_string("override")) {
		const DynamicConfigValue& translations = m["translations"];
		for (auto it = translations.begin(); it != translations.end(); ++it)
			if (it.value().is_string())
				localizer::set_override(it.key(), it.value().to_string_unsafe());
	} else if (message.equals_string("clear_overrides")) {
		localizer::clear_overrides();
	}
}

// Live edits from the tools, by editor type; messages of any other editor
// type are ignored.
void editor_command(void* user, DynamicConfigValue& m)
{
	Application& app = *static_cast<Application*>(user);
	const DynamicConfigValue& message = m;
	const DynamicConfigValue& data = message["data"];
	const DynamicConfigValue& type = data["editor_type"];
	// Both editors below take the resource manager by reference, so a message that arrives without
	// one is dropped.
	if (!app.resource_manager())
		return;
	if (type.equals_string("material")) {
		// May be null, in which case the edit is ignored.
		MaterialEditor* editor = render_globals::material_editor();
		if (editor)
			editor->command(data, *app.resource_manager());
	} else if (type.equals_string("shading_environment")) {
		shading_environment_editor::command(data, *app.resource_manager());
	}
}

}  // namespace kelvaron
