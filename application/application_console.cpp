// The application's developer-console receivers: boot commands during
// start-up, console commands, localizer overrides and editor messages, and the
// start-up hand-shake with a script debugger.

#include "application/application.h"

#include "application/application_options.h"
#include "application/localization/localizer.h"
#include "application/script/lua_debugger_console.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/thread_platform.h"
#include "foundation/timer/timer.h"

#include <string.h>

namespace kelvaron {

namespace application_console_internal {

const LuaDebuggerConsole& console() { return lua_debugger_console::console_server(); }

}  // namespace application_console_internal

using application_console_internal::console;

void Application::setup_console()
{
	setup_boot_commands();
}

void Application::shutdown_console() {}

void Application::setup_boot_commands() { console().hook_receiver(console().self, "boot_command", &boot_command_cb, this); }

void Application::unhook_boot_commands() { console().unhook_receiver(console().self, "boot_command"); }

void Application::setup_commands()
{
	console().hook_receiver(console().self, "command", &command_cb, this);
	console().hook_receiver(console().self, "localizer", &localizer_cb, nullptr);
	console().hook_receiver(console().self, "editor", &editor_command, this);
}

void Application::boot_command_cb(void* user, DynamicConfigValue& m) { static_cast<Application*>(user)->boot_command(m); }

void Application::command_cb(void* user, DynamicConfigValue& m) { static_cast<Application*>(user)->command(m); }

void Application::boot_command(DynamicConfigValue& m)
{
	const DynamicConfigValue& message = m["message"];
	if (message.equals_string("script_debugger_connected")) {
		set_script_debugger_connected(true);
		return;
	}
	logging::command("Unknown boot command %s", message.is_string() ? message.to_string_unsafe() : "");
}

void Application::command(DynamicConfigValue& m)
{
	const DynamicConfigValue& name = m["command"];
	const char* command = name.is_string() ? name.to_string_unsafe() : "";
	if (strcmp(command, "reboot") == 0) {
		const DynamicConfigValue& args = m["arg"];
		const char* ini = nullptr;
		const char* editor_ini = nullptr;
		bool force_unload = false;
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
		// The names become file names; a path in them could reach any file.
		for (const char* n : {ini, editor_ini}) {
			if (n && (strchr(n, '/') || strchr(n, '\\') || strstr(n, ".."))) {
				logging::error("Application", "reboot: refused settings file name %s", n);
				return;
			}
		}
		reboot(ini, editor_ini, force_unload);
	} else if (command[0] != 0) {
		if (_game)
			_game->command(m);
	} else if (!name.is_nil() && !name.is_string()) {
		logging::error("Application", "Console command message whose \"command\" is not a string");
	}
}

void Application::wait_for_script_debugger()
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue game_init(ta);
	game_init.set_empty_object();
	game_init["type"] = "game";
	game_init["message"] = "game_init";
	console().send(console().self, game_init);

	float t = _options.wait_for_debugger_connection();
	if (t <= 0.0f) {
		logging::info("Application", "No waiting for script debugger to get connected.");
		return;
	}
	double elapsed = 0.0;
	OpaqueTime time;
	timer::delta(time);
	while (elapsed < t) {
		console().update(console().self);
		elapsed += timer::delta(time);
		if (_script_debugger_connected)
			break;
		thread_platform::sleep_microseconds(1000);
	}
	logging::info("Application", "Waited %f seconds for script debugger. Script debugger connected : %s", elapsed,
	              _script_debugger_connected ? "true" : "false");
	_script_debugger_connected = false;
}

void localizer_cb(void*, DynamicConfigValue& m)
{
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

// The material and shading-environment editors belong to the renderer, which
// this build does not have yet; their messages are taken and ignored like
// those of any other editor type.
void editor_command(void*, DynamicConfigValue&) {}

}  // namespace kelvaron
