/*
 * Turns the argument list into the program's options. The constructor sets every default, then
 * walks the arguments once from left to right, so a later option overrides an earlier one and a
 * macro must be defined before the option that uses it. Directory and file names mostly pass
 * through macro expansion, while ports and frame counts pass through readers that refuse bad text
 * and keep the old value. The toolchain option reads a configuration file and, if all its checks
 * pass, sets several options together. Two small queries at the end choose between bundles and
 * loose data.
 */
#include "application/application_options.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/file_client.h"
#include "foundation/os/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace application_options_internal {

// One macro per decimal digit: the digit is the index into the macro list and the number of its
// bit in expand_into's chain, so a larger count would need another syntax.
constexpr unsigned NUM_MACROS = 10;
// Where the tool chain keeps its configuration, below the directory given to "-toolchain".
constexpr const char* TOOLCHAIN_CONFIGURATION = "/settings/ToolChainConfiguration.config";

// Text that is no number reads as 0, as atoi and strtod read it; out-of-range
// integers are clamped rather than left to atoi's undefined overflow.
int read_int(const char* s)
{
	// strtoll itself stops at the limits of long long, so digits of any length reach the clamp
	// below: "3000000000" gives 2147483647.
	long long v = strtoll(s, nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

float read_float(const char* s) { return static_cast<float>(strtod(s, nullptr)); }

// A port is a whole decimal number from 0 to 65535. Read as a number reads, other
// text would become port 0, and the console would listen on a random port.
bool read_port(const char* s, int& port)
{
	// Empty text would skip the loop and be accepted as port 0.
	if (!*s)
		return false;
	int value = 0;
	for (const char* p = s; *p; ++p) {
		if (*p < '0' || *p > '9')
			return false;
		// The limit is tested after every digit, so the value never exceeds 655359 here and cannot
		// overflow, however long the text. "65536" passes as 6553 and is refused at its last
		// digit.
		value = value * 10 + (*p - '0');
		if (value > 65535)
			return false;
	}
	// Written only on success; set_port relies on this to keep the field's former value when the
	// text is refused.
	port = value;
	return true;
}

void set_port(int& field, const char* option, const char* value)
{
	if (!read_port(value, field))
		logging::error("Application", "Option %s: %s is not a port number from 0 to 65535; it is ignored", option,
		               value);
}

// A frame count is a whole decimal number from 1 to 1,000,000; other text is
// refused with an error line and the option keeps its value.
void set_frame_count(unsigned& field, const char* option, const char* value)
{
	unsigned n = 0;
	bool ok = *value != 0;
	for (const char* p = value; ok && *p; ++p) {
		ok = *p >= '0' && *p <= '9';
		// For a character that is no digit the unsigned subtraction may wrap, which does no harm:
		// ok is already false, so n is not used. For digits, n is at most 10000009 before the
		// limit is tested.
		n = n * 10 + static_cast<unsigned>(*p - '0');
		ok = ok && n <= 1000000;
	}
	// Empty text fails through ok, and "0" through the lower limit, since a count of 0 stands for
	// "only the last frame" and is the default.
	if (ok && n >= 1)
		field = n;
	else
		logging::error("Application", "Option %s: %s is not a frame count from 1 to 1000000; it is ignored", option,
		               value);
}

// The tests run from left to right and stop at the first mismatch, so a short argument such as "-"
// is not read past its terminator.
bool is_macro_definition(const char* a) { return a[0] == '-' && a[1] == '@' && a[2] >= '0' && a[2] <= '9'; }

// Appends text to out with every "@" and digit replaced by that macro's text,
// expanded in turn. `chain` holds the macros being expanded around this text:
// meeting one of them again would never end, so it is refused. An "@" not
// followed by a digit stays as it is.
bool expand_into(DynamicString& out, const char* text, const Vector<DynamicString>& macros, unsigned chain,
                 const char* option)
{
	for (const char* p = text; *p; ++p) {
		// An "@" at the very end finds the terminator in p[1] and is copied as plain text.
		if (p[0] == '@' && p[1] >= '0' && p[1] <= '9') {
			unsigned d = static_cast<unsigned>(p[1] - '0');
			// Bit d of chain marks macro d as being expanded. If @3 holds "a@5" and @5 holds "@3",
			// chain goes from 0 to 8 to 40; meeting @3 again finds bit 8 set and refuses the
			// value.
			if (chain & (1u << d)) {
				logging::error("Application", "Option %s: value macro @%u refers to itself; the option is ignored",
				               option, d);
				// By now out may hold part of the text, so a caller must drop it on failure, as
				// set_expanded does.
				return false;
			}
			// The bit is added to the nested call's copy of chain only, so a macro may be used
			// repeatedly side by side: "@1@1" expands twice and is no loop.
			if (!expand_into(out, macros[d].c_str(), macros, chain | (1u << d), option))
				return false;
			// Steps over the digit; the loop's own step goes past the "@".
			++p;
		} else {
			append(out, *p);
		}
	}
	return true;
}

// Sets field to value, plus suffix, with macros expanded; a value whose macros
// never end leaves the field as it was.
void set_expanded(DynamicString& field, const char* value, const char* suffix, const Vector<DynamicString>& macros,
                  const char* option)
{
	// The suffix is added before the expansion, so it follows the macro's text: with @1 holding
	// "game", the value "@1" and the suffix ".ini" give "game.ini".
	DynamicString stored(field.allocator(), value);
	append(stored, suffix);
	// Expansion goes into a string of its own, because a refused value may already have produced
	// some text that must not reach the field.
	DynamicString expanded(field.allocator());
	if (expand_into(expanded, stored.c_str(), macros, 0, option))
		field = expanded;
}

}  // namespace application_options_internal

using namespace application_options_internal;

// Sets the defaults, then reads the arguments. An argument that matches no option is passed over
// without a message. Numbers, macro texts and the entries of the tool lists are taken as given,
// without macro expansion.
ApplicationOptions::ApplicationOptions(Vector<DynamicString>& argv)
    : _allocator("application_options", memory_globals::default_allocator(), false)
    , _data_directory(_allocator)
    , _dump_physics_metadata(false)
    , _run_data_compiler(false)
    , _run_data_compiler_server(false)
    , _run_thumbnail_server(false)
    , _run_as_viewport_provider(false)
    , _continue_after_compile(false)
    , _install_content(false)
    , _warm_file_cache(false)
    , _data_compiler_source_platform(_allocator)
    , _data_compiler_destination_platform(_allocator, "win32")
    , _data_compiler_source_file_system("")
    , _bundle_directory(_allocator, "/app0/bundle")
    , _file_client_host(_allocator)
    , _file_client_project(_allocator)
    , _source_platform(_allocator, platform_name())
    , _file_client_bundled(false)
    , _file_client_port(FileClient::DEFAULT_PORT)
    , _wait_for_connection(0.0f)
    , _wait_for_script_debugger(0.0f)
    , _hold(false)
    , _ini_file(_allocator, "settings.ini")
    , _editor_ini_file(_allocator)
    , _console_wait_time_after_error(2.0f)
    , _port(14030)
    , _pumped_mode(false)
    , _no_file_cache(false)
    , _clear_file_cache(false)
    , _request_version(false)
    , _request_help(false)
    , _rendering(true)
    , _sound(true)
    , _session_id(0)
    , _virtual_pad_script(_allocator)
    , _sdl_pad(false)
    , _png_directory(_allocator)
    , _png_every(0)
    , _window(false)
    , _wav_directory(_allocator)
    , _sdl_audio(false)
    , _vulkan(false)
    , _console_relay_host(_allocator)
    , _console_relay_port(14033)
    , _has_console_relay(false)
    , _console_address(_allocator)
    , _recompile_files(_allocator)
    , _bundle_strip_package(_allocator)
    , _bundle_strip_resource_types(_allocator)
    , _strip_debug(false)
{
	Vector<DynamicString> macros(NUM_MACROS, _allocator);
	const unsigned argc = argv.size();
	// The program's own directory is the data directory until "-data-dir" or "-toolchain" replaces
	// it.
	if (argc > 0)
		_data_directory = path::directory_name(argv[0].c_str(), _allocator);

	for (unsigned i = 1; i < argc; ++i) {
		const char* a = argv[i].c_str();

		// How many values the option takes; 0 for flags and for unknown arguments.
		auto values = [&](unsigned n) {
			// Tests that n more arguments follow. With 5 arguments and i at 4, one value would be
			// argument 5, which does not exist.
			if (i + n < argc)
				return true;
			if (n == 1)
				logging::error("Application", "Option %s needs a value; it is ignored", a);
			else
				logging::error("Application", "Option %s needs %u values; it is ignored", a, n);
			// Ends the walk. Too few arguments are left for the option, and a lone first value of
			// a two-value option must not be read as an option itself.
			i = argc;
			return false;
		};
		// Needs a successful values(1) first, since it reads the next argument without a test of
		// its own. It steps over the value even when the expansion is refused, so the value is not
		// taken for an option.
		auto expanded = [&](DynamicString& field, const char* suffix = "") {
			set_expanded(field, argv[i + 1].c_str(), suffix, macros, a);
			++i;
		};
		// Moves i onto the value before reading it, so it may be called once per value and only
		// after values() has agreed.
		auto next = [&]() { return argv[++i].c_str(); };

		if (strcmp(a, "-data-dir") == 0) {
			if (values(1))
				expanded(_data_directory);
		} else if (strcmp(a, "-dump-physics-metadata") == 0) {
			_dump_physics_metadata = true;
		} else if (strcmp(a, "-thumbnail-server") == 0) {
			_run_thumbnail_server = true;
		} else if (strcmp(a, "-viewport-provider") == 0) {
			_run_as_viewport_provider = true;
		} else if (strcmp(a, "-compile") == 0) {
			_run_data_compiler = true;
		} else if (strcmp(a, "-compiler-server") == 0) {
			_run_data_compiler_server = true;
		} else if (strcmp(a, "-compile-from") == 0) {
			if (values(1)) {
				_run_data_compiler = true;
				// The same argument fills two fields. This call leaves i alone and the next one
				// advances it; advancing in both would take the following argument as the second
				// value.
				set_expanded(_data_compiler_source_platform, argv[i + 1].c_str(), "", macros, a);
				expanded(_source_platform);
			}
		} else if (strcmp(a, "-compile-for") == 0) {
			if (values(1)) {
				_run_data_compiler = true;
				expanded(_data_compiler_destination_platform);
			}
		} else if (strcmp(a, "-continue") == 0) {
			_continue_after_compile = true;
		} else if (strcmp(a, "-source-platform") == 0) {
			if (values(1))
				expanded(_source_platform);
		} else if (strcmp(a, "-source-dir") == 0) {
			if (values(1)) {
				DynamicString dir(_allocator);
				// The value is expanded into a temporary string because the file system takes its
				// base directory through a call, not through a field.
				expanded(dir);
				_data_compiler_source_file_system.set_base_directory(dir.c_str());
			}
		} else if (strcmp(a, "-bundle-dir") == 0) {
			if (values(1))
				expanded(_bundle_directory);
		} else if (strcmp(a, "-strip-debug") == 0) {
			_strip_debug = true;
		} else if (strcmp(a, "-warm-file-cache") == 0) {
			_warm_file_cache = true;
		} else if (strcmp(a, "-install-content") == 0) {
			_install_content = true;
		} else if (strcmp(a, "-wait") == 0) {
			if (values(1))
				_wait_for_connection = read_float(next());
		} else if (strcmp(a, "-wait-for-debugger") == 0) {
			if (values(1))
				_wait_for_script_debugger = read_float(next());
		} else if (strcmp(a, "-hold") == 0) {
			_hold = true;
		} else if (strcmp(a, "-ini") == 0) {
			// The name is given without its ending: "-ini game" stores "game.ini".
			if (values(1))
				expanded(_ini_file, ".ini");
		} else if (strcmp(a, "-editor-ini") == 0) {
			if (values(1))
				expanded(_editor_ini_file, ".ini");
		} else if (is_macro_definition(a)) {
			// Macro texts are kept as given; they are expanded where they are used.
			if (values(1))
				macros[static_cast<unsigned>(a[2] - '0')] = next();
		} else if (strcmp(a, "-host") == 0) {
			if (values(1))
				expanded(_file_client_host);
		} else if (strcmp(a, "-project") == 0) {
			if (values(1)) {
				// "-project" and "-bundled-project" share the project field, so the later of the
				// two decides both the name and this flag. bundled() looks at the flag only when a
				// file server host is set.
				_file_client_bundled = false;
				expanded(_file_client_project);
			}
		} else if (strcmp(a, "-bundled-project") == 0) {
			if (values(1)) {
				_file_client_bundled = true;
				expanded(_file_client_project);
			}
		} else if (strcmp(a, "-wait-after-error") == 0) {
			if (values(1))
				_console_wait_time_after_error = read_float(next());
		} else if (strcmp(a, "-port") == 0) {
			if (values(1))
				set_port(_port, a, next());
		} else if (strcmp(a, "-console-address") == 0) {
			if (values(1))
				_console_address = next();
		} else if (strcmp(a, "-relay-host") == 0) {
			if (values(1)) {
				_has_console_relay = true;
				expanded(_console_relay_host);
			}
		} else if (strcmp(a, "-relay-port") == 0) {
			if (values(1))
				set_port(_console_relay_port, a, next());
		} else if (strcmp(a, "-pumped") == 0) {
			_pumped_mode = true;
		} else if (strcmp(a, "-no-file-cache") == 0) {
			_no_file_cache = true;
		} else if (strcmp(a, "-clear-file-cache") == 0) {
			_clear_file_cache = true;
		} else if (strcmp(a, "-recompile") == 0) {
			// Stores the pointer to the argument's text, not a string of its own.
			if (values(1))
				_recompile_files.push_back(next());
		} else if (strcmp(a, "-bundle-strip-package") == 0) {
			if (values(1))
				_bundle_strip_package.push_back(next());
		} else if (strcmp(a, "-bundle-strip-resource-type") == 0) {
			if (values(1))
				_bundle_strip_resource_types.push_back(next());
		} else if (strcmp(a, "-version") == 0) {
			_request_version = true;
		} else if (strcmp(a, "-virtual-pad") == 0) {
			if (values(1))
				expanded(_virtual_pad_script);
		} else if (strcmp(a, "-sdl-pad") == 0) {
			_sdl_pad = true;
		} else if (strcmp(a, "-help") == 0) {
			_request_help = true;
		} else if (strcmp(a, "-png") == 0) {
			if (values(1))
				expanded(_png_directory);
		} else if (strcmp(a, "-png-every") == 0) {
			if (values(1))
				set_frame_count(_png_every, a, next());
		} else if (strcmp(a, "-window") == 0) {
			_window = true;
		} else if (strcmp(a, "-wav") == 0) {
			if (values(1))
				expanded(_wav_directory);
		} else if (strcmp(a, "-sdl-audio") == 0) {
			_sdl_audio = true;
		} else if (strcmp(a, "-vulkan") == 0) {
			_vulkan = true;
		} else if (strcmp(a, "-no-rendering") == 0) {
			_rendering = false;
		} else if (strcmp(a, "-no-sound") == 0) {
			_sound = false;
		} else if (strcmp(a, "-session-id") == 0) {
			if (values(1))
				_session_id = read_int(next());
		} else if (strcmp(a, "-toolchain") == 0) {
			// The file is read at this point of the walk, with the destination platform known so
			// far. A "-compile-for" further right no longer changes the data directory built here,
			// while a later "-data-dir" or "-source-dir" still replaces what the configuration
			// set.
			if (values(1))
				read_toolchain_configuration(next());
		} else if (strcmp(a, "-map-source-dir") == 0) {
			if (values(2)) {
				// Both values are read relative to i before it moves, and then stepped over
				// together.
				_data_compiler_source_file_system.map(argv[i + 1].c_str(), argv[i + 2].c_str());
				i += 2;
			}
		} else if (strcmp(a, "--") == 0) {
			// Whatever follows "--" is left unread by this parser.
			break;
		}
	}
}

// The defaults named in this text are written out by hand and repeat those of the constructor,
// such as port 14030, so the two must be changed together.
const char* ApplicationOptions::help_text()
{
	return "Options:\n"
	       "  -data-dir <dir>            loose data in <dir> (with -bundle-dir \"\")\n"
	       "  -bundle-dir <dir>          bundles in <dir> (default /app0/bundle)\n"
	       "  -ini <name>                the settings file <name>.ini (default settings)\n"
	       "  -port <n>                  the developer console's port (default 14030; 0: any free port)\n"
	       "  -console-address <a.b.c.d> the address the console listens on (default 127.0.0.1)\n"
	       "  -wait <seconds>            at start-up, wait that long for a tool to connect\n"
	       "  -wait-for-debugger <s>     wait that long for the script debugger before the boot script\n"
	       "  -pumped                    run a frame only when a tool sends the command pump\n"
	       "  -png <dir>                 write the last frame shown as a PNG file into <dir> at exit\n"
	       "  -png-every <n>             with -png, also write every n-th frame\n"
	       "  -window                    show the frames in a window (when a display exists)\n"
	       "  -wav <dir>                 write what the program plays as main.wav and bgm.wav into <dir>\n"
	       "  -sdl-audio                 play the sound through an SDL2 audio device (when one exists)\n"
	       "  -vulkan                    draw the frames with Vulkan (lavapipe when present), not only clear them\n"
	       "  -virtual-pad <file>        play a script on the virtual pad\n"
	       "  -sdl-pad                   read real game controllers through SDL2\n"
	       "  -version                   print the build identifier\n"
	       "  -help                      print this list\n";
}

// The configuration is a file from outside: each value is checked before it is
// used, and a configuration that fails a check changes none of the options.
void ApplicationOptions::read_toolchain_configuration(const char* dir)
{
	// The path, the file's text and the parsed values all live in this allocator, so references
	// into the configuration hold until the method returns.
	TempAllocatorWithStackBuffer<1024> ta(memory_globals::thread_pool());
	DynamicString file(ta, dir);
	append(file, TOOLCHAIN_CONFIGURATION);
	FileSystem fs("");
	// A directory in the file's place counts as no configuration.
	Error<bool> directory = fs.exists(file.c_str()) ? fs.is_directory(file.c_str()) : Error<bool>(true);
	// Three cases count as absent: no such file, a directory in its place, and a failed query for
	// which of the two it is.
	bool present = directory.is_some() && !directory.value();
	KV_ASSERT(present, "Toolchain configuration does not exist");
	// The checks in this method come in pairs: the assertion reports the problem, and the plain
	// test after it leaves the method should execution go on.
	if (!present)
		return;
	Error<SharedPtr<InputBuffer>> input = fs.open_input(file.c_str(), ta, false);
	if (input.is_error())
		return;
	DynamicString text(ta);
	{
		InputArchive archive(input.value());
		archive.read_all(text);
	}
	DynamicConfigValue configuration(ta);
	const char* error = sjson::parse(Buffer(text.c_str(), text.size()), configuration);
	KV_ASSERT(!error, "Error parsing toolchain configuration: %s", error);
	if (error)
		return;

	const DynamicConfigValue& config = configuration;
	const DynamicConfigValue& index = config["ProjectIndex"];
	// The list is indexed only when ProjectIndex is an integer; otherwise nil stands in and fails
	// the object test below.
	const DynamicConfigValue& project =
	    index.is_integer() ? config["Projects"][index.to_integer_unsafe()] : DynamicConfigValue::static_nil();
	KV_ASSERT(project.is_object(), "Toolchain configuration has no project at ProjectIndex");
	if (!project.is_object())
		return;
	const DynamicConfigValue& data_base = project["DataDirectoryBase"];
	const DynamicConfigValue& source = project["SourceDirectory"];
	KV_ASSERT(data_base.is_string() && source.is_string(),
	          "Toolchain project needs the texts DataDirectoryBase and SourceDirectory");
	if (!data_base.is_string() || !source.is_string())
		return;
	// The repository path is optional: nil is accepted, but a value of another type than text
	// rejects the whole configuration.
	const DynamicConfigValue& repository = config["SourceRepositoryPath"];
	KV_ASSERT(repository.is_nil() || repository.is_string(),
	          "Toolchain configuration's SourceRepositoryPath is not a text");
	if (!repository.is_nil() && !repository.is_string())
		return;

	// The platform becomes the last part of the data directory, so it must not be empty, which an
	// empty "-compile-for" value could have made it.
	if (_data_compiler_destination_platform.empty())
		_data_compiler_destination_platform = "win32";
	// The checks end above, and from here on options change. A new check belongs before this
	// point, or a refused configuration would be half applied.
	_run_data_compiler = true;
	_continue_after_compile = true;

	// A data directory inside the sources would be compiled as sources again.
	_data_directory = data_base.to_string_unsafe();
	// With both directories "/work/game" and platform "win32" the result is
	// "/work/game_data/win32"; with the base "/work/out" it is "/work/out/win32". The two are
	// compared as texts, so different spellings of one directory count as different.
	if (data_base.equals_string(source.to_string_unsafe()))
		append(_data_directory, "_data");
	append(_data_directory, "/");
	append(_data_directory, _data_compiler_destination_platform.c_str());

	_data_compiler_source_file_system.set_base_directory(source.to_string_unsafe());
	// A "core" within the sources wins. Failing that, a configured repository is mapped, then the
	// toolchain directory if it holds a "core"; with none of these, "core" stays unmapped.
	if (!_data_compiler_source_file_system.exists("core")) {
		if (repository.is_string())
			_data_compiler_source_file_system.map("core", repository.to_string_unsafe());
		else if (FileSystem(dir).exists("core"))
			_data_compiler_source_file_system.map("core", dir);
	}
}

// A file server host takes precedence: the kind of project then decides, and the bundle directory
// is not looked at. Without a host, a bundle directory that is not empty means bundles, which is
// the default; loose data needs it set to empty.
bool ApplicationOptions::bundled() const
{
	if (!_file_client_host.empty())
		return _file_client_bundled;
	return !_bundle_directory.empty();
}

const char* ApplicationOptions::bundle_or_data_directory() const
{
	return bundled() ? bundle_directory() : data_directory();
}

}  // namespace kelvaron
