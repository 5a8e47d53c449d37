/*
 * Compiles source files in memory and writes them as a loose database, as bundles, or both. A
 * directory is first read into pairs of path and content; files that stand for generated ones are
 * then expanded, and the other sources except the settings become resources known by the 64-bit
 * ids of their type and name. Both outputs draw on that one list. Compiling ends before either
 * output is begun, so a source that does not compile leaves both untouched.
 */
#include "tools/datagen/game_data.h"

#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/const_config_writer.h"
#include "tools/datagen/game_resources.h"
#include "tools/datagen/loose_database_writer.h"
#include "tools/datagen/mp4_writer.h"
#include "tools/datagen/performance_hud_data.h"
#include "tools/datagen/physics_properties_writer.h"
#include "tools/datagen/sample_scene.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace datagen {

namespace {

struct Resource {
	std::string type;
	std::string name;
	Bytes data;
	// The resource's stream, for the types that have one.
	std::optional<Bytes> stream;
};

bool only_blanks(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The last dot splits the path: "ui/a.b.lua" gives the name "ui/a.b" and the type "lua".
bool compile(const SourceFile& f, Resource& r, std::string& error)
{
	size_t dot = f.path.rfind('.');
	size_t slash = f.path.rfind('/');
	// A dot before the last slash belongs to a directory, as in "v1.2/readme", and a leading dot
	// would leave the name empty.
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) {
		error = "source file without a type extension: " + f.path;
		return false;
	}
	r.name = f.path.substr(0, dot);
	r.type = f.path.substr(dot + 1);
	if (r.type == "lua") {
		r.data = lua_resource(f.content);
	} else if (r.type == "package") {
		std::vector<Locator> locators;
		std::istringstream lines(f.content);
		std::string type, name;
		// Reading by words makes any white space a separator, so a pair may be split over lines;
		// an odd last word is refused.
		while (lines >> type) {
			if (!(lines >> name)) {
				error = f.path + ": a resource type without a name: " + type;
				return false;
			}
			locators.emplace_back(id64(type), id64(name));
		}
		r.data = package_resource(locators);
	} else if (r.type == "render_config" || r.type == "config") {
		// Stored frozen, as the engine reads it in place.
		std::string why;
		if (!freeze_config_text(f.content, r.data, why)) {
			error = f.path + ": " + why;
			return false;
		}
	} else if (r.type == "physics_properties") {
		if (!only_blanks(f.content)) {
			error = f.path + ": physics templates are not supported, the file must be empty";
			return false;
		}
		r.data = physics_properties(sample_physics_properties());
	} else if (r.type == "mp4") {
		// The file is the stream; the loaded part only its version.
		r.data = mp4_resource();
		r.stream = Bytes(f.content.begin(), f.content.end());
	} else {
		r.data.assign(f.content.begin(), f.content.end());
	}
	return true;
}

bool has_extension(const std::string& path, const std::string& extension)
{
	const size_t n = extension.size();
	// The path must be longer than the extension, so a bare ".sample_scene" is not expanded and
	// compile refuses it.
	return path.size() > n && path.compare(path.size() - n, n, extension) == 0;
}

// The sources with every ".sample_scene" and ".performance_hud" file replaced
// by the files it stands for, except those that a source of the same path
// stands in for: a game edits a written resource by giving its own file.
bool expand_generated(const std::vector<SourceFile>& given, std::vector<SourceFile>& sources, std::string& error)
{
	const std::string scene = ".sample_scene", hud = ".performance_hud";
	std::set<std::string> paths;
	// All given paths are collected first, so a replacement counts wherever it stands in the list.
	for (const SourceFile& f : given)
		paths.insert(f.path);
	for (const SourceFile& f : given) {
		const bool is_scene = has_extension(f.path, scene), is_hud = has_extension(f.path, hud);
		if (!is_scene && !is_hud) {
			sources.push_back(f);
			continue;
		}
		if (!only_blanks(f.content)) {
			error = f.path + ": the " + (is_scene ? "scene" : "HUD's data") +
			        " is written by the data writer, the file must be empty";
			return false;
		}
		std::vector<SourceFile> generated =
		    is_scene ? scene_files(f.path.substr(0, f.path.size() - scene.size())) : performance_hud_files();
		for (SourceFile& g : generated)
			if (!paths.count(g.path))
				sources.push_back(std::move(g));
	}
	return true;
}

bool write_text(const std::string& path, const std::string& text)
{
	return write_file(path, Bytes(text.begin(), text.end()));
}

}  // namespace

bool build_game_data(const std::vector<SourceFile>& given, const std::string& loose_dir,
                     const std::string& bundle_dir, std::string& error, LooseUpdate* update)
{
	std::vector<SourceFile> sources;
	if (!expand_generated(given, sources, error))
		return false;
	const SourceFile* settings = nullptr;
	std::vector<Resource> resources;
	std::map<std::pair<uint64_t, uint64_t>, size_t> by_id;
	for (const SourceFile& f : sources) {
		if (f.path == "settings.ini") {
			// Points into sources, which must not change from here on.
			settings = &f;
			continue;
		}
		Resource r;
		if (!compile(f, r, error))
			return false;
		// An index rather than a pointer, because resources still grows. Of two sources with the
		// same ids, bundles take the later.
		by_id[{id64(r.type), id64(r.name)}] = resources.size();
		resources.push_back(std::move(r));
	}
	if (!settings) {
		error = "no settings.ini among the sources";
		return false;
	}

	if (!loose_dir.empty()) {
		std::vector<NamedLooseResource> named;
		for (const Resource& r : resources)
			named.push_back({r.name + "." + r.type, {id64(r.type), id64(r.name), {{0, r.data, r.stream}}}});
		// Kept apart so that the caller's update is set only once the database and the settings
		// are both written.
		LooseUpdate done;
		if (!update_loose_database(loose_dir, named, done, error))
			return false;
		if (!write_text(loose_dir + "/settings.ini", settings->content)) {
			error = "cannot write loose data to " + loose_dir;
			return false;
		}
		if (update)
			*update = done;
	}

	if (!bundle_dir.empty()) {
		for (const SourceFile& f : sources) {
			// The length test comes first because the subtraction would wrap for a shorter path.
			if (f.path.size() < 8 || f.path.compare(f.path.size() - 8, 8, ".package") != 0)
				continue;
			std::string package = f.path.substr(0, f.path.size() - 8);
			BundleContents contents;
			std::istringstream lines(f.content);
			std::string type, name;
			// compile has already refused a list with an odd word, so this loop stops only at the
			// end of the text.
			while (lines >> type >> name) {
				auto found = by_id.find({id64(type), id64(name)});
				if (found == by_id.end()) {
					error = f.path + " lists " + type + " " + name + ", which has no source";
					return false;
				}
				// A resource without a stream gets an empty one here, whereas the loose data is
				// given the optional itself.
				contents.records.push_back({id64(type), id64(name), {{0, resources[found->second].data, resources[found->second].stream.value_or(Bytes())}}});
			}
			BundleFiles files = write_bundle(contents);
			std::string path = bundle_dir + "/" + bundle_name(id64(package));
			if (!write_file(path, files.bundle) || (!files.stream.empty() && !write_file(stream_name(path), files.stream))) {
				error = "cannot write bundle " + path;
				return false;
			}
		}
		if (!write_text(bundle_dir + "/settings.ini", settings->content)) {
			error = "cannot write bundles to " + bundle_dir;
			return false;
		}
	}
	return true;
}

bool build_game_data_from_directory(const std::string& source_dir, const std::string& loose_dir,
                                    const std::string& bundle_dir, std::string& error, LooseUpdate* update)
{
	namespace fs = std::filesystem;
	std::error_code ec;
	// With an error code the test does not throw, and a missing path simply gives false.
	if (!fs::is_directory(source_dir, ec)) {
		error = "no source directory " + source_dir;
		return false;
	}
	std::vector<SourceFile> sources;
	for (const fs::directory_entry& e : fs::recursive_directory_iterator(source_dir, ec)) {
		if (!e.is_regular_file())
			continue;
		// Binary mode keeps line ends and media bytes unchanged on Windows.
		std::ifstream in(e.path(), std::ios::binary);
		std::ostringstream content;
		content << in.rdbuf();
		// Forward slashes on every platform, because compile looks for them and the ids are made
		// from this text.
		std::string relative = fs::relative(e.path(), source_dir).generic_string();
		sources.push_back({relative, content.str()});
	}
	// A directory that cannot be opened gives an iterator equal to the end, so the loop is skipped
	// and the error is reported here.
	if (ec) {
		error = "cannot read " + source_dir + ": " + ec.message();
		return false;
	}
	return build_game_data(sources, loose_dir, bundle_dir, error, update);
}

}  // namespace datagen
