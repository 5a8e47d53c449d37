#pragma once
// The program's command line, parsed once before the application exists and
// read-only afterwards: directories, settings files, console ports, the file
// server, waits and modes, and the content tools' options (stored only).

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/virtual_file_system.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class ApplicationOptions {
public:
	// argv[0] is the program's own path. The three tool lists point into the
	// argument strings, so argv must outlive the options.
	explicit ApplicationOptions(Vector<DynamicString>& argv);

	const char* data_directory() const { return _data_directory.c_str(); }
	const char* bundle_directory() const { return _bundle_directory.c_str(); }
	bool bundled() const;
	const char* bundle_or_data_directory() const;

	const char* file_client_host() const { return _file_client_host.c_str(); }
	const char* file_client_project() const { return _file_client_project.c_str(); }
	// The file server's port is fixed for the program; a test that runs its
	// own server on a free port points the client there.
	int file_client_port() const { return _file_client_port; }
	void set_file_client_port(int port) { _file_client_port = port; }
	bool file_client_bundled() const { return _file_client_bundled; }
	const char* source_platform() const { return _source_platform.c_str(); }
	bool install_content() const { return _install_content; }
	bool no_file_cache() const { return _no_file_cache; }
	bool clear_file_cache() const { return _clear_file_cache; }
	bool warm_file_cache() const { return _warm_file_cache; }
	bool run_thumbnail_server() const { return _run_thumbnail_server; }

	bool request_version() const { return _request_version; }
	bool request_help() const { return _request_help; }
	// The options a user needs, one per line, for -help.
	static const char* help_text();
	bool hold() const { return _hold; }
	float console_wait_time_after_error() const { return _console_wait_time_after_error; }

	int port() const { return _port; }
	bool has_console_relay() const { return _has_console_relay; }
	const char* console_relay_host() const { return _console_relay_host.c_str(); }
	int console_relay_port() const { return _console_relay_port; }
	// The address the console server listens on; empty keeps it on loopback,
	// since whoever connects may run scripts in the program.
	const char* console_address() const { return _console_address.c_str(); }
	float wait_for_connection() const { return _wait_for_connection; }
	float wait_for_debugger_connection() const { return _wait_for_script_debugger; }

	const char* ini_file() const { return _ini_file.c_str(); }
	const char* editor_ini_file() const { return _editor_ini_file.c_str(); }
	bool pumped_mode() const { return _pumped_mode; }
	bool sound() const { return _sound; }
	int session_id() const { return _session_id; }

	// The pads: a script file the virtual pad plays (empty: none), or SDL2's
	// game controllers in its place.
	const char* virtual_pad_script() const { return _virtual_pad_script.c_str(); }
	bool sdl_pad() const { return _sdl_pad; }

	// Where video out writes frames as PNG files (empty: nowhere), every how
	// many frames besides the last one (0: only the last), and whether frames
	// are shown in a window.
	const char* png_directory() const { return _png_directory.c_str(); }
	unsigned png_every() const { return _png_every; }
	bool window() const { return _window; }
	// Where audio out writes what the program plays as WAV files (empty:
	// nowhere), and whether it plays through an SDL2 audio device.
	const char* wav_directory() const { return _wav_directory.c_str(); }
	bool sdl_audio() const { return _sdl_audio; }
	// Draw with the Vulkan executor instead of the null GPU.
	bool vulkan() const { return _vulkan; }

	// Ports of the content tools; the runtime itself never connects to them.
	int compile_port() const;
	int compiler_server_port() const { return 14032; }

	// The content tools' options: stored so that tools sharing this parser see
	// them, never acted on by the runtime.
	bool dump_physics_metadata() const { return _dump_physics_metadata; }
	bool run_data_compiler() const { return _run_data_compiler; }
	bool run_data_compiler_server() const { return _run_data_compiler_server; }
	bool run_as_viewport_provider() const { return _run_as_viewport_provider; }
	bool continue_after_compile() const { return _continue_after_compile; }
	const char* data_compiler_source_platform() const { return _data_compiler_source_platform.c_str(); }
	const char* data_compiler_destination_platform() const { return _data_compiler_destination_platform.c_str(); }
	const VirtualFileSystem& data_compiler_source_file_system() const { return _data_compiler_source_file_system; }
	const Vector<const char*>& recompile_files() const { return _recompile_files; }
	const Vector<const char*>& bundle_strip_package() const { return _bundle_strip_package; }
	const Vector<const char*>& bundle_strip_resource_types() const { return _bundle_strip_resource_types; }
	bool strip_debug() const { return _strip_debug; }

	ApplicationOptions(const ApplicationOptions&) = delete;
	ApplicationOptions& operator=(const ApplicationOptions&) = delete;

private:
	void read_toolchain_configuration(const char* dir);

	TraceAllocator _allocator;
	DynamicString _data_directory;
	bool _dump_physics_metadata;
	bool _run_data_compiler;
	bool _run_data_compiler_server;
	bool _run_thumbnail_server;
	bool _run_as_viewport_provider;
	bool _continue_after_compile;
	bool _install_content;
	bool _warm_file_cache;
	DynamicString _data_compiler_source_platform;
	DynamicString _data_compiler_destination_platform;
	VirtualFileSystem _data_compiler_source_file_system;
	DynamicString _bundle_directory;
	DynamicString _file_client_host;
	DynamicString _file_client_project;
	DynamicString _source_platform;
	bool _file_client_bundled;
	int _file_client_port;
	float _wait_for_connection;
	float _wait_for_script_debugger;
	bool _hold;
	DynamicString _ini_file;
	DynamicString _editor_ini_file;
	float _console_wait_time_after_error;
	int _port;
	bool _pumped_mode;
	bool _no_file_cache;
	bool _clear_file_cache;
	bool _request_version;
	bool _request_help;
	bool _rendering;
	bool _sound;
	int _session_id;
	DynamicString _virtual_pad_script;
	bool _sdl_pad;
	DynamicString _png_directory;
	unsigned _png_every;
	bool _window;
	DynamicString _wav_directory;
	bool _sdl_audio;
	bool _vulkan;
	DynamicString _console_relay_host;
	int _console_relay_port;
	bool _has_console_relay;
	DynamicString _console_address;
	Vector<const char*> _recompile_files;
	Vector<const char*> _bundle_strip_package;
	Vector<const char*> _bundle_strip_resource_types;
	bool _strip_debug;
};

}  // namespace kelvaron
