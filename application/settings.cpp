/*
 * Reads settings files, replaces INCLUDE keys with the contents of the files they name, and
 * freezes the result into one block. load_with_includes and load_includes_of call each other down
 * the include chain and share a set of path hashes that detects circles. An included file is
 * merged over the object that names it, so its values win over those written beside the INCLUDE,
 * and later names win over earlier ones. With a null Report failures are left to assertions; with
 * one, the reason is stored and false travels back up.
 */
#include "application/settings.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/collection/string_functions.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/os/command_line.h"
#include "foundation/utility/encoding.h"

namespace kelvaron {

namespace settings_internal {

// Where a failure to load goes. Without a report it is the assertion, as at
// start-up; with one, its text is kept there, the load stops and false comes
// back, so that a file from outside can be refused while the game goes on.
struct Report {
	// Borrowed from the caller of check, which reads the text after the load has stopped.
	DynamicString* failure;
};

// Returns false in every case, so that a caller can record the reason and leave in one statement.
// A format with a single %s simply ignores `detail`.
bool failed(Report* report, const char* format, const char* path, const char* detail = "")
{
	if (!report)
		return false;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringStream text(ta);
	text.printf(format, path, detail);
	*report->failure = text.c_str();
	return false;
}

bool load_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out, HashSet<uint64_t>& used,
                        Report* report);

// Include names are written without extension and with either separator.
bool include_file(FileSystem& fs, const char* including, const DynamicConfigValue& name, DynamicConfigValue& into,
                  HashSet<uint64_t>& used, Report* report)
{
	if (report && !name.is_string())
		return failed(report, "settings file %s names an include that is not a string", including);
	KV_ASSERT_TEXT(name.is_string(), "is_string()", "");
	if (!name.is_string())
		return true;
	Allocator& a = *into.allocator();
	DynamicString path(a, name.to_string_unsafe());
	// The name "shared/video" becomes "shared/video.ini". The slashes are fixed before
	// load_with_includes hashes the path for its circle check.
	append(path, ".ini");
	path::fix_slashes(path.c_str());
	DynamicConfigValue included(a);
	// Loaded into a value of its own and merged only when complete, so a failed include adds
	// nothing to `into`.
	if (!load_with_includes(fs, path.c_str(), included, used, report))
		return false;
	merge_settings(into, included);
	return true;
}

bool load_without_includes(FileSystem& fs, const char* path, DynamicConfigValue& out, Report* report)
{
	ErrorContext context("Loading", path);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// Opening a file that is not there is an assertion of the file system.
	if (report && !fs.exists(path))
		return failed(report, "settings file %s not found", path);
	Error<SharedPtr<InputBuffer>> file = fs.open_input(path, ta, false);
	if (report && file.is_error())
		return failed(report, "settings file %s cannot be read", path);
	file.value();
	// Without a report an unreadable file counts as loaded and leaves `out` as it was.
	if (file.is_error())
		return true;
	InputArchive archive(file.value());
	DynamicString text(ta);
	archive.read_all(text);
	bool utf8 = encoding::utf8_valid_all(text.c_str());
	if (report && !utf8)
		return failed(report, "Settings file %s is not a valid utf-8 file.", path);
	KV_ASSERT(utf8, "Settings file %s is not a valid utf-8 file.", path);
	// The parser returns null on success and otherwise the message, which goes into the report or
	// the assertion.
	const char* error = sjson::parse(Buffer(text.c_str(), text.size()), out);
	if (report && error)
		return failed(report, "settings file %s: Parse error: %s", path, error);
	KV_ASSERT(!error, "Parse error: %s", error);
	return true;
}

// Resolves INCLUDE at this level first, then in the nested objects. An INCLUDE inside an object
// merges into that object and not into the file's root. Objects held in arrays are not searched.
bool load_includes_of(FileSystem& fs, const char* including, DynamicConfigValue& value, HashSet<uint64_t>& used,
                      Report* report)
{
	if (value.has("INCLUDE")) {
		// Merging changes the object that holds the names, so work from a copy.
		DynamicConfigValue includes(static_cast<const DynamicConfigValue&>(value)["INCLUDE"]);
		value.remove_key("INCLUDE");
		if (includes.is_array()) {
			for (unsigned i = 0; i < includes.size(); ++i)
				if (!include_file(fs, including, static_cast<const DynamicConfigValue&>(includes)[i], value, used,
				                  report))
					return false;
		} else if (!include_file(fs, including, includes, value, used, report)) {
			return false;
		}
	}
	// This also visits objects that the includes just brought in; their own INCLUDE keys were
	// already resolved and removed when their file was loaded.
	for (DynamicConfigValue::iterator it = value.begin(); it != value.end(); ++it)
		if (it.value().is_object() && !load_includes_of(fs, including, it.value(), used, report))
			return false;
	return true;
}

// Loads one file and all it includes into `out`; its hash is in `used` only for the duration of
// the call.
bool load_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out, HashSet<uint64_t>& used,
                        Report* report)
{
	uint64_t h = murmur_hash_64(path, static_cast<int>(strlen32(path)), 0);
	// Only the chain from the main file down to this one counts: a file
	// included from two places is fine, one that leads back to itself is not.
	if (report && used.has(h))
		return failed(report, "Circular includes from settings file %s", path);
	KV_ASSERT(!used.has(h), "Circular includes from settings file %s", path);
	// Without a report a circle ends here with `out` untouched, so the recursion stops even when
	// execution continues past the assertion.
	if (used.has(h))
		return true;
	used.insert(h);
	bool ok = load_without_includes(fs, path, out, report) && load_includes_of(fs, path, out, used, report);
	// Runs after a failure too, so the set leaves as it came. If a includes b and c, and both
	// include d, then d is erased after b and loads again for c.
	used.erase(h);
	return ok;
}

}  // namespace settings_internal

using namespace settings_internal;

void load_settings_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	HashSet<uint64_t> used(ta);
	load_settings_with_includes(fs, path, out, used);
}

void load_settings_with_includes(FileSystem& fs, const char* path, DynamicConfigValue& out,
                                 HashSet<uint64_t>& used)
{
	// With a null report every path returns true, so the result carries nothing worth passing on.
	load_with_includes(fs, path, out, used, nullptr);
}

void load_settings_without_includes(FileSystem& fs, const char* path, DynamicConfigValue& out)
{
	load_without_includes(fs, path, out, nullptr);
}

// For a value that is already in memory. `used` must already hold the hashes of the files above it
// if an include leading back to them is to be noticed.
void load_includes(FileSystem& fs, DynamicConfigValue& value, HashSet<uint64_t>& used)
{
	load_includes_of(fs, "", value, used, nullptr);
}

// Merging {a: {y: 3}, b: [5]} into {a: {x: 1, y: 2}, b: [1, 2]} gives {a: {x: 1, y: 3}, b: [5]}.
// An object in `src` also replaces a `dst` value that is not an object.
void merge_settings(DynamicConfigValue& dst, const DynamicConfigValue& src)
{
	for (DynamicConfigValue::const_iterator it = src.begin(); it != src.end(); ++it) {
		const DynamicConfigValue& from = it.value();
		if (from.is_object() && static_cast<const DynamicConfigValue&>(dst)[it.key()].is_object()) {
			merge_settings(dst[it.key()], from);
			continue;
		}
		DynamicConfigValue& to = dst[it.key()];
		// A scalar keeps no allocator; give the slot dst's before copying into it.
		to.set_nil(*dst.allocator());
		to = from;
	}
}

namespace settings {

ConstConfigRoot* load(const char* directory, const char* ini, const char* editor_ini, Allocator& a,
                      IdString64& boot_package)
{
	FileSystem fs(directory);
	TempAllocatorWithStackBuffer<2048> temp(memory_globals::thread_pool());
	DynamicConfigValue settings(temp);
	load_settings_with_includes(fs, ini, settings);

	bool error = false;
	// Read after the main file's includes are applied but before the editor settings are merged,
	// so an include can set it and the editor cannot.
	IdString64 boot = static_cast<const DynamicConfigValue&>(settings)["boot_package"].to_idstring64(error);
	KV_ASSERT(!error, "No boot_package specified in settings.ini");
	boot_package = boot;

	if (editor_ini && editor_ini[0]) {
		DynamicConfigValue editor(temp);
		// The editor file is resolved with its own includes first, so all of it overrides the main
		// settings, including what those took from includes.
		load_settings_with_includes(fs, editor_ini, editor);
		merge_settings(settings, editor);
	}

	// `settings` lives on the temporary allocator and ends with this function; the frozen block is
	// made on `a` and belongs to the caller.
	Buffer frozen = make_const_config::make_const_config(a, settings, false);
	return reinterpret_cast<ConstConfigRoot*>(frozen.p);
}

bool check(const char* directory, const char* ini, const char* editor_ini, DynamicString& failure)
{
	FileSystem fs(directory);
	Report report{&failure};
	// Each file is loaded by itself with a fresh chain and nothing is merged. The first failure
	// ends the check, so `failure` describes that file or one of its includes.
	for (const char* name : {ini, editor_ini}) {
		if (!name || !name[0])
			continue;
		TempAllocatorWithStackBuffer<2048> temp(memory_globals::thread_pool());
		DynamicConfigValue settings(temp);
		HashSet<uint64_t> used(temp);
		if (!load_with_includes(fs, name, settings, used, &report))
			return false;
	}
	return true;
}

float screen_aspect(ConstConfigItem settings, const DynamicConfigValue& user_settings)
{
	// This || belongs to the configuration item and yields its value or the default on the right;
	// the built-in operator would give only 0 or 1.
	float fallback = settings[platform_name()]["renderer"]["aspect_ratio"] || -1.0f;
	const DynamicConfigValue& user = user_settings["aspect_ratio"];
	return user.is_number() ? user.to_float_unsafe() : fallback;
}

}  // namespace settings

}  // namespace kelvaron
