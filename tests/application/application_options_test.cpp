/*
 * Checks how command lines become ApplicationOptions. Most tests build an argument list behind a
 * program path, parse it, flatten the result into a map of texts with describe(), and compare that
 * with the defaults overlaid by the few fields a case changes, so an unexpected side effect on
 * another option fails as well. Bad options are also checked for their message on stderr. The
 * tool-chain tests write a configuration file into a temporary directory first, and run the fatal
 * cases in child processes.
 */
#include "application/application_options.h"

#include "foundation/memory/memory_globals.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

using Fields = std::map<std::string, std::string>;

// Joins with commas, so an empty list gives an empty text and two entries give "a@1,b". The
// entries must not be null.
std::string list(const Vector<const char*>& v)
{
	std::string s;
	for (const char* p : v)
		s += std::string(s.empty() ? "" : ",") + p;
	return s;
}

// The base directory, then the directory of each mapped root.
std::string roots(const VirtualFileSystem& fs)
{
	// Root 0 is there even when no source directory was given; it is then empty, which gives the
	// empty text in the defaults. With "/s" as base and two mapped directories the result reads
	// "/s,/c@1,/t".
	std::string s = fs.root(0u);
	for (unsigned i = 1; i < fs.num_roots(); ++i)
		s += std::string(",") + fs.root(i);
	return s;
}

std::string num(float f)
{
	// %g drops trailing zeros, so 2.0 reads "2" and 3.25 reads "3.25". With its six significant
	// digits the text fits well into 32 bytes.
	char b[32];
	snprintf(b, sizeof(b), "%g", f);
	return b;
}

// Every observable answer of the options as text, so that a case names only
// what it changes and everything else is checked against the defaults.
Fields describe(const ApplicationOptions& o)
{
	return {
	    {"data_directory", o.data_directory()},
	    {"bundle_directory", o.bundle_directory()},
	    {"bundled", o.bundled() ? "true" : "false"},
	    {"bundle_or_data_directory", o.bundle_or_data_directory()},
	    {"file_client_host", o.file_client_host()},
	    {"file_client_project", o.file_client_project()},
	    {"file_client_bundled", o.file_client_bundled() ? "true" : "false"},
	    {"file_client_port", std::to_string(o.file_client_port())},
	    {"source_platform", o.source_platform()},
	    {"install_content", o.install_content() ? "true" : "false"},
	    {"no_file_cache", o.no_file_cache() ? "true" : "false"},
	    {"clear_file_cache", o.clear_file_cache() ? "true" : "false"},
	    {"warm_file_cache", o.warm_file_cache() ? "true" : "false"},
	    {"run_thumbnail_server", o.run_thumbnail_server() ? "true" : "false"},
	    {"request_version", o.request_version() ? "true" : "false"},
	    {"hold", o.hold() ? "true" : "false"},
	    {"console_wait_time_after_error", num(o.console_wait_time_after_error())},
	    {"port", std::to_string(o.port())},
	    {"has_console_relay", o.has_console_relay() ? "true" : "false"},
	    {"console_relay_host", o.console_relay_host()},
	    {"console_relay_port", std::to_string(o.console_relay_port())},
	    {"wait_for_connection", num(o.wait_for_connection())},
	    {"wait_for_debugger_connection", num(o.wait_for_debugger_connection())},
	    {"ini_file", o.ini_file()},
	    {"editor_ini_file", o.editor_ini_file()},
	    {"pumped_mode", o.pumped_mode() ? "true" : "false"},
	    {"sound", o.sound() ? "true" : "false"},
	    {"session_id", std::to_string(o.session_id())},
	    {"compiler_server_port", std::to_string(o.compiler_server_port())},
	    {"dump_physics_metadata", o.dump_physics_metadata() ? "true" : "false"},
	    {"run_data_compiler", o.run_data_compiler() ? "true" : "false"},
	    {"run_data_compiler_server", o.run_data_compiler_server() ? "true" : "false"},
	    {"run_as_viewport_provider", o.run_as_viewport_provider() ? "true" : "false"},
	    {"continue_after_compile", o.continue_after_compile() ? "true" : "false"},
	    {"data_compiler_source_platform", o.data_compiler_source_platform()},
	    {"data_compiler_destination_platform", o.data_compiler_destination_platform()},
	    {"source_file_system", roots(o.data_compiler_source_file_system())},
	    {"recompile_files", list(o.recompile_files())},
	    {"bundle_strip_package", list(o.bundle_strip_package())},
	    {"bundle_strip_resource_types", list(o.bundle_strip_resource_types())},
	    {"strip_debug", o.strip_debug() ? "true" : "false"},
	};
}

// What describe() gives for a program in /opt/game/bin without arguments. The data directory comes
// from that path, so tests comparing against this table have to use a program from the same
// directory. A new field in describe() needs an entry here, because only the keys of this table
// are compared.
const Fields defaults = {
    {"data_directory", "/opt/game/bin"},
    {"bundle_directory", "/app0/bundle"},
    {"bundled", "true"},
    {"bundle_or_data_directory", "/app0/bundle"},
    {"file_client_host", ""},
    {"file_client_project", ""},
    {"file_client_bundled", "false"},
    {"file_client_port", "14040"},
    {"source_platform", "ps4"},
    {"install_content", "false"},
    {"no_file_cache", "false"},
    {"clear_file_cache", "false"},
    {"warm_file_cache", "false"},
    {"run_thumbnail_server", "false"},
    {"request_version", "false"},
    {"hold", "false"},
    {"console_wait_time_after_error", "2"},
    {"port", "14030"},
    {"has_console_relay", "false"},
    {"console_relay_host", ""},
    {"console_relay_port", "14033"},
    {"wait_for_connection", "0"},
    {"wait_for_debugger_connection", "0"},
    {"ini_file", "settings.ini"},
    {"editor_ini_file", ""},
    {"pumped_mode", "false"},
    {"sound", "true"},
    {"session_id", "0"},
    {"compiler_server_port", "14032"},
    {"dump_physics_metadata", "false"},
    {"run_data_compiler", "false"},
    {"run_data_compiler_server", "false"},
    {"run_as_viewport_provider", "false"},
    {"continue_after_compile", "false"},
    {"data_compiler_source_platform", ""},
    {"data_compiler_destination_platform", "win32"},
    {"source_file_system", ""},
    {"recompile_files", ""},
    {"bundle_strip_package", ""},
    {"bundle_strip_resource_types", ""},
    {"strip_debug", "false"},
};

// One command line and its effect. The fields in changed replace those of the defaults, and all
// others must stay as they are.
struct Case {
	std::vector<std::string> args;  // after the program path
	Fields changed;
};

// Macros are expanded when an option is stored, so order matters. With @1 as "u" and @2 as "@1/v",
// "@2/@1" becomes "u/v/u". A macro used before its definition expands to nothing, which turns
// "@1/data" into "/data". Only the digit after the @ counts: "-@1x" defines @1, and "@1b1" with @1
// as "x" reads "xb1". List options such as -recompile keep their text unexpanded, so "a@1" stays.
const Case cases[] = {
    {{}, {}},
    // Directories; loose data needs an empty bundle directory.
    {{"-data-dir", "/data"}, {{"data_directory", "/data"}}},
    {{"-bundle-dir", "/b"}, {{"bundle_directory", "/b"}, {"bundle_or_data_directory", "/b"}}},
    {{"-data-dir", "/data", "-bundle-dir", ""},
     {{"data_directory", "/data"}, {"bundle_directory", ""}, {"bundled", "false"}, {"bundle_or_data_directory", "/data"}}},
    // The file server decides bundling when a host is given; the later option wins.
    {{"-host", "10.0.0.2", "-project", "game", "-data-dir", "/d"},
     {{"file_client_host", "10.0.0.2"},
      {"file_client_project", "game"},
      {"data_directory", "/d"},
      {"bundled", "false"},
      {"bundle_or_data_directory", "/d"}}},
    {{"-host", "h", "-bundled-project", "game"},
     {{"file_client_host", "h"}, {"file_client_project", "game"}, {"file_client_bundled", "true"}}},
    {{"-host", "h", "-bundled-project", "a", "-project", "b"},
     {{"file_client_host", "h"}, {"file_client_project", "b"}, {"bundled", "false"}, {"bundle_or_data_directory", "/opt/game/bin"}}},
    {{"-host", "h", "-project", "a", "-bundled-project", "b"},
     {{"file_client_host", "h"}, {"file_client_project", "b"}, {"file_client_bundled", "true"}}},
    // Without a host, the project's bundling is stored but the bundle directory decides.
    {{"-project", "p"}, {{"file_client_project", "p"}}},
    {{"-source-platform", "win32"}, {{"source_platform", "win32"}}},
    {{"-install-content", "-no-file-cache", "-clear-file-cache", "-warm-file-cache"},
     {{"install_content", "true"}, {"no_file_cache", "true"}, {"clear_file_cache", "true"}, {"warm_file_cache", "true"}}},
    {{"-thumbnail-server"}, {{"run_thumbnail_server", "true"}}},
    {{"-version", "-hold"}, {{"request_version", "true"}, {"hold", "true"}}},
    {{"-wait-after-error", "0.5"}, {{"console_wait_time_after_error", "0.5"}}},
    {{"-port", "15000", "-relay-port", "15003"}, {{"port", "15000"}, {"console_relay_port", "15003"}}},
    {{"-relay-host", "relay.local"}, {{"console_relay_host", "relay.local"}, {"has_console_relay", "true"}}},
    {{"-wait", "3.25", "-wait-for-debugger", "7"}, {{"wait_for_connection", "3.25"}, {"wait_for_debugger_connection", "7"}}},
    // Settings files are named without extension.
    {{"-ini", "dev", "-editor-ini", "editor"}, {{"ini_file", "dev.ini"}, {"editor_ini_file", "editor.ini"}}},
    {{"-pumped", "-no-sound", "-session-id", "42"}, {{"pumped_mode", "true"}, {"sound", "false"}, {"session_id", "42"}}},
    // Numbers read the way atoi and strtod do: no number reads as 0. Ports are
    // checked (see BadInputIsReportedAndIgnored).
    {{"-wait", "x", "-session-id", "12abc"}, {{"session_id", "12"}}},
    {{"-port", "0", "-relay-port", "65535"}, {{"port", "0"}, {"console_relay_port", "65535"}}},
    // Value macros: defined before use, expanded in the stored value.
    {{"-@1", "/mnt/usb", "-data-dir", "@1/data"}, {{"data_directory", "/mnt/usb/data"}}},
    {{"-data-dir", "@1/data", "-@1", "/mnt/usb"}, {{"data_directory", "/data"}}},
    {{"-@1x", "u", "-@2", "@1/v", "-bundle-dir", "@2/@1"},
     {{"bundle_directory", "u/v/u"}, {"bundle_or_data_directory", "u/v/u"}}},
    {{"-@0", "d", "-ini", "@0ev"}, {{"ini_file", "dev.ini"}}},
    {{"-@4", "h", "-host", "@4ost", "-relay-host", "@4"},
     {{"file_client_host", "host"}, {"bundled", "false"}, {"bundle_or_data_directory", "/opt/game/bin"},
      {"console_relay_host", "h"}, {"has_console_relay", "true"}}},
    // An "@" without a digit stays as it is.
    {{"-data-dir", "a@b@"}, {{"data_directory", "a@b@"}}},
    // Unknown words and look-alikes are skipped.
    {{"-unknown", "word", "-@x", "-PORT", "1"}, {}},
    // "--" ends the walk.
    {{"-pumped", "--", "-port", "1"}, {{"pumped_mode", "true"}}},
    // "-no-rendering" is accepted and changes nothing observable.
    {{"-no-rendering"}, {}},
    // Tool options: stored, with lists pointing at the arguments unexpanded.
    {{"-compile", "-compiler-server", "-continue", "-dump-physics-metadata", "-viewport-provider", "-strip-debug"},
     {{"run_data_compiler", "true"},
      {"run_data_compiler_server", "true"},
      {"continue_after_compile", "true"},
      {"dump_physics_metadata", "true"},
      {"run_as_viewport_provider", "true"},
      {"strip_debug", "true"}}},
    {{"-@1", "x", "-compile-from", "win32", "-compile-for", "@1b1"},
     {{"run_data_compiler", "true"},
      {"data_compiler_source_platform", "win32"},
      {"source_platform", "win32"},
      {"data_compiler_destination_platform", "xb1"}}},
    {{"-@1", "x", "-recompile", "a@1", "-recompile", "b", "-bundle-strip-package", "p", "-bundle-strip-resource-type",
      "lua"},
     {{"recompile_files", "a@1,b"}, {"bundle_strip_package", "p"}, {"bundle_strip_resource_types", "lua"}}},
    {{"-@1", "/src", "-source-dir", "@1/game"}, {{"source_file_system", "/src/game"}}},
    {{"-@1", "x", "-map-source-dir", "core", "/c@1", "-source-dir", "/s", "-map-source-dir", "tools", "/t", "-pumped"},
     {{"pumped_mode", "true"}, {"source_file_system", "/s,/c@1,/t"}}},
};

// Shows a command line in failure messages; the quotes make empty arguments visible.
std::string join(const std::vector<std::string>& v)
{
	std::string s;
	for (const std::string& a : v)
		s += " '" + a + "'";
	return s;
}

}  // namespace

TEST(ApplicationOptions, TableOfArgumentLists)
{
	Allocator& a = memory_globals::default_allocator();
	for (const Case& c : cases) {
		// Has to live as long as the options, because their lists point into these strings.
		Vector<DynamicString> argv(a);
		argv.push_back(DynamicString(a, "/opt/game/bin/Tarnvel2_dev"));
		for (const std::string& s : c.args)
			argv.push_back(DynamicString(a, s.c_str()));
		ApplicationOptions o(argv);
		Fields expected = defaults;
		for (const auto& [k, v] : c.changed) {
			// Guards against a misspelt key. Without it the key would be added to the expected
			// fields, and got[k] would answer with an empty text for it, so a case expecting an
			// empty value would pass without checking anything.
			ASSERT_TRUE(expected.count(k)) << k;
			expected[k] = v;
		}
		Fields got = describe(o);
		// Walks all expected fields, not just the changed ones, which is how side effects on other
		// options are caught.
		for (const auto& [k, v] : expected)
			EXPECT_EQ(got[k], v) << k << " for" << join(c.args);
	}
}

TEST(ApplicationOptions, DataDirectoryIsTheProgramsDirectory)
{
	Allocator& a = memory_globals::default_allocator();
	// The directory is all that comes before the last separator, and a backslash counts as one
	// too. A bare name has no directory, and "/prog" gives an empty text, not "/".
	const std::pair<const char*, const char*> paths[] = {
	    {"/a/b/prog", "/a/b"}, {"prog", ""}, {"/prog", ""}, {"a\\b\\prog.elf", "a\\b"}};
	for (const auto& [path, dir] : paths) {
		Vector<DynamicString> argv(a);
		argv.push_back(DynamicString(a, path));
		ApplicationOptions o(argv);
		EXPECT_STREQ(o.data_directory(), dir) << path;
	}
}

TEST(ApplicationOptions, ListsPointIntoTheArguments)
{
	Allocator& a = memory_globals::default_allocator();
	Vector<DynamicString> argv(a);
	for (const char* s : {"prog", "-recompile", "x.lua"})
		argv.push_back(DynamicString(a, s));
	ApplicationOptions o(argv);
	// Stops the test here when the list is empty, since the next line reads its first entry.
	ASSERT_EQ(o.recompile_files().size(), 1u);
	// Compares the two addresses, not the texts: EXPECT_EQ on char pointers would fail for an
	// equal copy. Argument 2 is the value behind "-recompile", which follows the program's name.
	EXPECT_EQ(o.recompile_files()[0], argv[2].c_str());
}

TEST(ApplicationOptions, CompilePortFollowsTheDebugger)
{
	Allocator& a = memory_globals::default_allocator();
	Vector<DynamicString> argv(a);
	argv.push_back(DynamicString(a, "prog"));
	ApplicationOptions o(argv);
	// No debugger runs the tests unless someone attaches one by hand.
	int port = o.compile_port();
	// Either port is accepted, so the test also passes while someone steps through it.
	EXPECT_TRUE(port == 14031 || port == 14037) << port;
}

// Bad command lines: a clear error naming the option, and the parse goes on.
TEST(ApplicationOptions, BadInputIsReportedAndIgnored)
{
	// A faulty command line, a message that must appear on stderr, and the fields that change all
	// the same because of its other options.
	struct Bad {
		std::vector<std::string> args;
		const char* message;
		Fields changed;
	};
	// A rejected option leaves the earlier value in place: after "15000" and then "65536" the port
	// is still 15000. A macro that refers to itself does no harm until an option uses it, so
	// -bundle-dir with @5 works next to a broken @1. Longer circles are found too: @2 is "b@3", @3
	// is "@1" and @1 is "a@2", which leads back to @2, the macro the message names.
	const Bad bad[] = {
	    {{"-pumped", "-data-dir"}, "[Application] Option -data-dir needs a value; it is ignored", {{"pumped_mode", "true"}}},
	    {{"-port"}, "[Application] Option -port needs a value; it is ignored", {}},
	    // Text read as a number would be port 0, a random port; numbers beyond
	    // 65535 name no port.
	    {{"-port", "notanumber", "-pumped"},
	     "[Application] Option -port: notanumber is not a port number from 0 to 65535; it is ignored",
	     {{"pumped_mode", "true"}}},
	    {{"-port", "99999999999999"},
	     "[Application] Option -port: 99999999999999 is not a port number from 0 to 65535; it is ignored", {}},
	    {{"-port", "15000", "-port", "65536"},
	     "[Application] Option -port: 65536 is not a port number from 0 to 65535; it is ignored",
	     {{"port", "15000"}}},
	    {{"-port", "-1"}, "[Application] Option -port: -1 is not a port number from 0 to 65535; it is ignored", {}},
	    {{"-port", ""}, "[Application] Option -port:  is not a port number from 0 to 65535; it is ignored", {}},
	    {{"-relay-port", "12abc"},
	     "[Application] Option -relay-port: 12abc is not a port number from 0 to 65535; it is ignored", {}},
	    {{"-@3"}, "[Application] Option -@3 needs a value; it is ignored", {}},
	    {{"-map-source-dir", "core"}, "[Application] Option -map-source-dir needs 2 values; it is ignored", {}},
	    {{"-@1", "@1", "-data-dir", "x@1", "-pumped"},
	     "[Application] Option -data-dir: value macro @1 refers to itself; the option is ignored",
	     {{"pumped_mode", "true"}}},
	    {{"-@1", "a@2", "-@2", "b@3", "-@3", "@1", "-ini", "@2"},
	     "[Application] Option -ini: value macro @2 refers to itself; the option is ignored",
	     {}},
	    {{"-@5", "/ok", "-@1", "@1", "-bundle-dir", "@5", "-data-dir", "@1"},
	     "[Application] Option -data-dir: value macro @1 refers to itself; the option is ignored",
	     {{"bundle_directory", "/ok"}, {"bundle_or_data_directory", "/ok"}}},
	};
	Allocator& a = memory_globals::default_allocator();
	for (const Bad& c : bad) {
		Vector<DynamicString> argv(a);
		argv.push_back(DynamicString(a, "/opt/game/bin/prog"));
		for (const std::string& s : c.args)
			argv.push_back(DynamicString(a, s.c_str()));
		// Only the constructor runs while stderr is captured, so the text holds what parsing
		// reported and nothing from describe().
		testing::internal::CaptureStderr();
		ApplicationOptions o(argv);
		std::string err = testing::internal::GetCapturedStderr();
		// A plain substring search, so the brackets and dots of the message need no escaping,
		// unlike the reports of the death test below.
		EXPECT_NE(err.find(c.message), std::string::npos) << err << " for" << join(c.args);
		Fields expected = defaults;
		for (const auto& [k, v] : c.changed)
			expected[k] = v;
		// The options stay usable after an error: every field without a change must still hold its
		// default.
		Fields got = describe(o);
		for (const auto& [k, v] : expected)
			EXPECT_EQ(got[k], v) << k << " for" << join(c.args);
	}
}

namespace {

// A tool-chain directory written for one test, with its configuration file.
class Toolchain : public testing::Test {
protected:
	// With an empty name the paths built below would start at the root of the file system, and the
	// tests that clear the directory would work on the wrong place.
	void SetUp() override { ASSERT_FALSE(dir.empty()); }

	void configure(const std::string& text)
	{
		// The directory may have been removed since the last case, so it is made again each time.
		std::filesystem::create_directories(dir + "/settings");
		// The temporary stream closes at the end of this statement, so the file is complete before
		// any options read it. An earlier configuration is overwritten, and binary mode keeps the
		// line breaks as given.
		std::ofstream(dir + "/settings/ToolChainConfiguration.config", std::ios::binary) << text;
	}
	// Parents are made as well, so "src/core" also creates "src".
	void make_directory(const std::string& name) { std::filesystem::create_directories(dir + "/" + name); }

	// Returns texts of its own, since both the options and the arguments they point into are gone
	// after the return. A fatal configuration ends the process inside the constructor, so in that
	// case there is no return at all.
	Fields options(const std::vector<std::string>& args)
	{
		Allocator& a = memory_globals::default_allocator();
		Vector<DynamicString> argv(a);
		argv.push_back(DynamicString(a, "/opt/game/bin/prog"));
		for (const std::string& s : args)
			argv.push_back(DynamicString(a, s.c_str()));
		ApplicationOptions o(argv);
		return describe(o);
	}

	// A death test's child leaves its copy for the parent to remove.
	io_test::TempDirectory temp;
	// Copied from temp, which therefore has to be declared before it. The tests delete and
	// recreate this directory between cases, always under the same name.
	std::string dir = temp.c_str();
};

using ToolchainDeathTest = Toolchain;

}  // namespace

TEST_F(Toolchain, ConfigurationChoosesTheProjectsDirectories)
{
	struct Case {
		const char* what;
		std::string configuration;
		std::vector<std::string> directories;  // made inside the tool-chain directory
		std::vector<std::string> args;         // around "-toolchain" and the directory: before, then after
		// How many of args go before "-toolchain". With "-compile-for", "ps4" and 2 both come
		// first and the platform is known when the configuration is read; with 0 all of them
		// follow and can override what it set.
		size_t toolchain_at;
		Fields changed;
	};
	// Just a path until a case lists "src" among its directories; the configuration may name
	// sources that do not exist.
	const std::string src = dir + "/src";
	// Index 1 picks the second entry, as counting starts at 0. The destination platform is added
	// to its data directory: "/data/game" becomes "/data/game/win32". The first entry holds other
	// paths, so choosing the wrong project shows.
	const std::string two_projects = "ProjectIndex = 1\nProjects = [\n"
	                                 "  { DataDirectoryBase = \"/d0\" SourceDirectory = \"/s0\" }\n"
	                                 "  { DataDirectoryBase = \"/data/game\" SourceDirectory = \"" +
	                                 src + "\" }\n]\n";
	// The same settings in strict JSON with quotes, colons and commas, so this case also covers
	// that notation. Data and sources share one directory, which the expected result keeps apart
	// by the suffix "_data".
	const std::string same_directories = "{\"ProjectIndex\": 0, \"Projects\": [{\"DataDirectoryBase\": \"" + src +
	                                     "\", \"SourceDirectory\": \"" + src + "\"}]}";
	const std::string with_repository = two_projects + "SourceRepositoryPath = \"/repo\"\n";
	const Fields compiling = {{"run_data_compiler", "true"}, {"continue_after_compile", "true"}};
	// insert() keeps entries that are already there, so a case could still set one of the two
	// compile fields to another value.
	auto with = [&](Fields f) {
		f.insert(compiling.begin(), compiling.end());
		return f;
	};
	// The last cases are about where core comes from. With a source directory that has no core of
	// its own, the repository path is mapped first; without one, the tool-chain directory is
	// mapped if it holds core. Once "src/core" exists nothing is mapped, even though both other
	// places are on offer.
	const Case cases[] = {
	    {"the indexed project", two_projects, {}, {}, 0,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src}})},
	    {"a data directory equal to the sources gets _data", same_directories, {}, {}, 0,
	     with({{"data_directory", src + "_data/win32"}, {"source_file_system", src}})},
	    {"the destination platform chosen before", two_projects, {}, {"-compile-for", "ps4"}, 2,
	     with({{"data_directory", "/data/game/ps4"},
	           {"data_compiler_destination_platform", "ps4"},
	           {"source_file_system", src}})},
	    {"an empty destination platform becomes win32", two_projects, {}, {"-compile-for", ""}, 2,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src}})},
	    {"options after it still apply", two_projects, {}, {"-data-dir", "/mine"}, 0,
	     with({{"data_directory", "/mine"}, {"source_file_system", src}})},
	    {"core from the source repository", with_repository, {"src"}, {}, 0,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src + ",/repo"}})},
	    {"core from the tool-chain directory", two_projects, {"src", "core"}, {}, 0,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src + "," + dir}})},
	    {"the repository before the tool-chain directory", with_repository, {"src", "core"}, {}, 0,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src + ",/repo"}})},
	    {"sources that hold core map nothing", with_repository, {"src/core", "core"}, {}, 0,
	     with({{"data_directory", "/data/game/win32"}, {"source_file_system", src}})},
	};
	for (const Case& c : cases) {
		// Directories of the case before would change the result: a leftover "src/core" would stop
		// core from being mapped.
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		configure(c.configuration);
		for (const std::string& d : c.directories)
			make_directory(d);
		// Puts "-toolchain" and its directory between the two parts of the case's arguments;
		// either part may be empty.
		std::vector<std::string> args(c.args.begin(), c.args.begin() + c.toolchain_at);
		args.push_back("-toolchain");
		args.push_back(dir);
		args.insert(args.end(), c.args.begin() + c.toolchain_at, c.args.end());
		Fields expected = defaults;
		for (const auto& [k, v] : c.changed) {
			ASSERT_TRUE(expected.count(k)) << k;
			expected[k] = v;
		}
		Fields got = options(args);
		for (const auto& [k, v] : expected)
			EXPECT_EQ(got[k], v) << k << ": " << c.what;
	}
}

// The configuration comes from outside: what cannot be used ends start-up with
// a report naming the fault, never a crash.
TEST_F(ToolchainDeathTest, BadConfigurationsEndStartUpWithTheirReport)
{
	// A complete project, so the cases that use it fail for their index or repository path alone.
	// With a single entry only index 0 exists: 1 is just past the end and -1 lies before the
	// start.
	const std::string project = "{ DataDirectoryBase = \"/d\" SourceDirectory = \"/s\" }";
	const struct {
		const char* configuration;  // null: no file at all; "directory": a directory in its place
		std::string text;
		// Matched as a regular expression, which is why the brackets and the question mark of the
		// parse error are escaped.
		const char* report;
	} cases[] = {
	    {nullptr, "", "Toolchain configuration does not exist"},
	    {"directory", "", "Toolchain configuration does not exist"},
	    {"", "ProjectIndex = 0\nProjects = [ ? ]",
	     "Error parsing toolchain configuration: Parse error 'Unexpected character' at line 2:\n\nProjects = \\[ \\? \\]"},
	    {"", "ProjectIndex = 1 Projects = [" + project + "]", "Toolchain configuration has no project at ProjectIndex"},
	    {"", "ProjectIndex = -1 Projects = [" + project + "]", "Toolchain configuration has no project at ProjectIndex"},
	    {"", "ProjectIndex = 0 Projects = [ 5 ]", "Toolchain configuration has no project at ProjectIndex"},
	    {"", "ProjectIndex = 0 Projects = [ { DataDirectoryBase = \"/d\" } ]",
	     "Toolchain project needs the texts DataDirectoryBase and SourceDirectory"},
	    {"", "SourceRepositoryPath = [] ProjectIndex = 0 Projects = [" + project + "]",
	     "Toolchain configuration's SourceRepositoryPath is not a text"},
	};
	for (const auto& c : cases) {
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		// The null check has to come first, as strcmp() must not be given a null pointer. For null
		// neither branch runs and the directory stays empty; for "directory" something with the
		// right name exists but is no file, and the same report is expected.
		if (c.configuration && strcmp(c.configuration, "directory") == 0)
			make_directory("settings/ToolChainConfiguration.config");
		else if (c.configuration)
			configure(c.text);
		// Parsing runs in a child process, since a bad configuration ends the program. The exit(0)
		// is reached only if the configuration was accepted, and its code then fails the case.
		EXPECT_EXIT(
		    {
			    options({"-toolchain", dir});
			    exit(0);
		    },
		    testing::ExitedWithCode(1), c.report)
		    << c.text;
	}
}
