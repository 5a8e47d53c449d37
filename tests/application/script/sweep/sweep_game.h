#pragma once
// The game the script-surface sweep boots: the sample game's sources with the
// sweep's Lua files as its scripts (sweep/boot.lua the boot script), and what
// the sample lacks for the sweep's world: a unit with a mover description, a
// level with a navigation mesh and a network configuration for a session on
// loopback, a navigation mesh set and tile cache of the navigation layer, a
// zozazed master and bank, a decal database (every world's, by the
// settings), a unit whose mesh has a triangle finder (for decals and ice
// painters), a unit with a terrain and a LOD object, a video, strings and
// animation curves; and a user signed in on the virtual pad, with
// directories for saves, trophies, scores, storage and frame captures.
// The sweep's options reach its Lua through the settings' script data.

#include "tools/datagen/animation_curves_writer.h"
#include "tools/datagen/decal_database_writer.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/level_writer.h"
#include "tools/datagen/lod_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/mp4_writer.h"
#include "tools/datagen/navigation_mesh_writer.h"
#include "tools/datagen/network_config_writer.h"
#include "tools/datagen/rozu_writer.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/strings_writer.h"
#include "tools/datagen/terrain_records.h"
#include "tools/datagen/unit_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvaron::test::sweep {

struct Options {
	// Module or function names ("Actor", "Actor.set_velocity", "Console.physics"); empty: all.
	std::vector<std::string> only;
	std::vector<std::string> skip;
	// A function name: the sweep starts past it.
	std::string after;
	// A log line before every call, naming its arguments.
	bool verbose = false;
	bool functions = true;
	bool console = true;
};

namespace sweep_game_internal {

inline std::string text(const datagen::Bytes& b) { return std::string(b.begin(), b.end()); }

inline std::string read_file(const std::filesystem::path& path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

// One node "root" and the mover description "walker".
inline std::string walker_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	datagen::MoverRecord walker;
	walker.name = datagen::id32("walker");
	walker.collision_filter = datagen::id32("default");
	d.movers = {walker};
	return text(datagen::unit_resource(d));
}

// A level holding only a navigation mesh: a strip of three unit squares.
inline std::string strip_level()
{
	datagen::LevelRecord level;
	level.navmesh = datagen::navigation_mesh_blob(datagen::strip_navigation_mesh(3));
	return text(datagen::level_blob(level));
}

// A local-network configuration: the game object "crate" with one integer
// field "count", and the message "chat" of one string.
inline std::string network_config()
{
	datagen::NetworkConfigRecord c;
	c.network_type = 0;
	c.parameters = {{"count", datagen::NET_INT, 8}, {"text", datagen::NET_STRING, 0}};
	datagen::NetObjectRecord crate;
	crate.name = "crate";
	crate.fields = {{"count", 0}};
	c.objects = {crate};
	datagen::NetMessageRecord chat;
	chat.name = "chat";
	chat.parameters = {1};
	c.messages = {chat};
	return text(datagen::network_config(c));
}

// The navigation layer's navigation mesh set and tile cache of the
// repository's sample level (samples/navigation), baked once per process.
inline const std::vector<datagen::SourceFile>& navigation_files(const std::filesystem::path& source_root)
{
	static const std::vector<datagen::SourceFile> files = [&] {
		datagen::NavLevel level;
		std::string error;
		if (!datagen::load_sample_nav_level(source_root.string(), level, error))
			return std::vector<datagen::SourceFile>{};
		return std::vector<datagen::SourceFile>{
		    {"sweep/level.rozu", text(datagen::rozu_navmesh_set(level, datagen::NavBakeSettings{}))},
		    {"sweep/level.rozu_tilecache", text(datagen::rozu_tilecache(level, datagen::NavBakeSettings{}))}};
	}();
	return files;
}

// A short tone, the one sound of the zozazed bank.
inline datagen::Bytes beep()
{
	datagen::SoundRecord r;
	r.debug_name = "beep";
	r.data = datagen::sine_pcm16(1000.0f, 0.5f, 48000, 1, 0.05f);
	return datagen::sound_blob(r);
}

// A zozazed master whose event "hit" plays the bank's "sweep/beep" on the bus
// "master", the sound's volume following the parameter "speed" on a curve;
// and the environment "hall".
inline std::string zozazed_master()
{
	datagen::ZzMaster m;
	m.buses = {{datagen::id32("master")}};
	m.attenuations = {{{0.0f, 1.0f}, {1.0f, 1.0f}}};
	datagen::ZzCurve volume;
	volume.x_axis = datagen::id32("speed");
	volume.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
	m.curves = {volume};
	datagen::ZzSound s;
	s.type = datagen::ZZ_WAV;
	s.id = datagen::id32("beep");
	s.wav_file = datagen::id64("sweep/beep");
	s.range = 100.0f;
	s.curve_chain = 0;
	m.sounds = {s};
	datagen::ZzEvent hit;
	hit.name = datagen::id32("hit");
	hit.instance_limit = 100;
	hit.actions = {datagen::ZzAction{}};
	m.events = {hit};
	m.environments = {{datagen::id32("hall"), datagen::sound_environment_blob(datagen::SoundEnvironmentRecord())}};
	return text(datagen::zozazed_master(m));
}

inline std::string zozazed_bank()
{
	datagen::ZzBankItem item;
	item.id = datagen::id64("sweep/beep");
	item.resident = beep();
	return text(datagen::zozazed_bank({item}));
}

// Mesh objects drawn in the default view.
constexpr uint32_t VIEWPORT_VISIBLE = 1;

// A slab 4 m square whose top face lies at the root's height, drawn with the
// sample scene's mesh material; the finder lists all its triangles, so that
// decals and ice painters reach them.
inline std::string surface_unit()
{
	const datagen::MeshGeometryRecord slab =
	    datagen::box_geometry({2.0f, 2.0f, 0.1f}, {0.0f, 0.0f, -0.1f}, datagen::SCENE_MATERIAL);
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.mesh_geometries = {datagen::mesh_geometry_record(slab)};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("surface"), 0, 1, 0, VIEWPORT_VISIBLE)};
	d.default_material = datagen::id64(datagen::SCENE_MATERIALS);
	std::vector<uint32_t> triangles;
	for (uint32_t t = 0; t < slab.indices.size() / 3; ++t)
		triangles.push_back(t);
	const datagen::TriangleFinderNode leaf{{-3, -3, -1}, {3, 3, 1}, 0, uint32_t(triangles.size())};
	d.triangle_finders = datagen::triangle_finder_blob({{0, datagen::triangle_finder_record({leaf}, triangles)}});
	return text(datagen::unit_resource(d));
}

// A unit with the terrain "ground" and the LOD object "lod" over its one mesh.
inline std::string land_unit()
{
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.mesh_geometries = {datagen::mesh_geometry_record(
	    datagen::box_geometry({1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, datagen::SCENE_MATERIAL))};
	d.mesh_objects = {datagen::mesh_object_record(datagen::id32("block"), 0, 1, 0, VIEWPORT_VISIBLE)};
	d.default_material = datagen::id64(datagen::SCENE_MATERIALS);
	datagen::LODObjectRecord lod;
	lod.name = datagen::id32("lod");
	lod.steps = {{1.0f, 0.0f, {0}}};
	lod.flags = VIEWPORT_VISIBLE;
	d.lod_objects = {datagen::lod_object_record(lod)};
	datagen::TerrainRecord ground;
	ground.name = datagen::id32("ground");
	ground.min[0] = ground.min[1] = -4;
	ground.max[0] = ground.max[1] = 4;
	ground.max[2] = 2;
	ground.radius = 6;
	ground.flags = VIEWPORT_VISIBLE;
	ground.nodes = datagen::terrain_quadtree(1, 2.0f);
	ground.base_material = datagen::id32(datagen::SCENE_MATERIAL);
	d.terrains = {datagen::terrain_record(ground)};
	return text(datagen::unit_resource(d));
}

// The decal kind "splat", drawn with the sample scene's mesh material.
inline std::string decal_database()
{
	return text(datagen::decal_database_file({{datagen::id32("splat"), datagen::id32(datagen::SCENE_MATERIAL), 4800, 1.0f,
	                                           1.0f}},
	                                         datagen::id64(datagen::SCENE_MATERIALS)));
}

inline std::string bars_video()
{
	datagen::Mp4Video v;
	v.frames = 60;
	return text(datagen::mp4_video(v));
}

// The curve "intensity" of the object "lamp": one float from 0 to 1 over a second.
inline std::string lamp_curves()
{
	datagen::AnimationCurve c;
	c.object = "lamp";
	c.parameter = "intensity";
	c.duration = 1.0f;
	c.channel_types = {0};
	c.keys = {{0.0f, 0.0f}, {1.0f, 1.0f}};
	return text(datagen::animation_curves({c}));
}

inline std::string lua_list(const std::vector<std::string>& names)
{
	std::string list = "[";
	for (const std::string& n : names)
		list += " \"" + n + "\"";
	return list + " ]";
}

}  // namespace sweep_game_internal

// The sample game's sources without its settings (and without its boot
// script unless kept), its boot package extended by what the sample lacks
// and by the lines of `extra_package`.
inline std::vector<datagen::SourceFile> sample_with_extras(const std::filesystem::path& sample_dir,
                                                           const std::string& extra_package,
                                                           bool keep_boot_script)
{
	using namespace sweep_game_internal;
	std::vector<datagen::SourceFile> files;
	std::string package;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(sample_dir)) {
		if (!entry.is_regular_file())
			continue;
		const std::string path = entry.path().lexically_relative(sample_dir).generic_string();
		if (path == "settings.ini" || (path == "boot.lua" && !keep_boot_script))
			continue;
		if (path == "boot.package")
			package = read_file(entry.path());
		else
			files.push_back({path, read_file(entry.path())});
	}
	files.push_back({"units/sweep_walker.unit", walker_unit()});
	files.push_back({"levels/sweep_strip.level", strip_level()});
	files.push_back({"net/sweep.network_config", network_config()});
	files.push_back({"sweep/beep.wav", text(beep())});
	files.push_back({"sweep/master.zozazed_master", zozazed_master()});
	files.push_back({"sweep/bank.zozazed_bank", zozazed_bank()});
	files.push_back({"units/sweep_surface.unit", surface_unit()});
	files.push_back({"units/sweep_land.unit", land_unit()});
	files.push_back({"sweep/decals.surface_properties", decal_database()});
	files.push_back({"sweep/bars.mp4", bars_video()});
	files.push_back({"sweep/english.strings", text(datagen::strings_resource({{"hello", "Hello"}}))});
	files.push_back({"sweep/curves.animation_curves", lamp_curves()});
	for (const datagen::SourceFile& f : navigation_files(sample_dir.parent_path().parent_path()))
		files.push_back(f);
	package += "unit units/sweep_walker\nlevel levels/sweep_strip\nnetwork_config net/sweep\n"
	           "rozu sweep/level\nrozu_tilecache sweep/level\n"
	           "wav sweep/beep\nzozazed_master sweep/master\nzozazed_bank sweep/bank\n"
	           "unit units/sweep_surface\nunit units/sweep_land\nsurface_properties sweep/decals\nmp4 sweep/bars\n"
	           "strings sweep/english\nanimation_curves sweep/curves\n" +
	           extra_package;
	files.push_back({"boot.package", package});
	return files;
}

// The sample's settings with another boot script and script data; every
// world has the sweep's decal database. With a `run_dir`, saves, trophies,
// scores, storage and frame captures go under it.
inline std::string sample_settings(const std::string& boot_script, const std::string& script_data,
                                   const std::filesystem::path& run_dir = {})
{
	std::string dirs;
	if (!run_dir.empty())
		for (const char* key : {"save_data_directory", "trophy_directory", "score_directory",
		                        "title_user_storage_directory", "frame_capture_directory"})
			dirs += std::string(key) + " = \"" + (run_dir / key).string() + "\"\n";
	return "boot_package = \"boot\"\nboot_script = \"" + boot_script +
	       "\"\nrender_config = \"default\"\nphysics_properties = \"global\"\n"
	       "performance_hud = \"core/performance_hud/settings\"\nzozazed = \"sweep/master\"\n"
	       "surface_properties = \"sweep/decals\"\n" +
	       dirs + "script_data = {\n" + script_data + "}\n";
}

// A virtual pad script that signs user 1 in from the start, as the user who
// started the program.
inline const char* const SIGNED_IN_PAD = "initial_user 1\n0 login 1\n";

// The sweep's game: `sample_dir` holds the sample game, `sweep_dir` the sweep's Lua files.
inline std::vector<datagen::SourceFile> sweep_game(const std::filesystem::path& sample_dir,
                                                   const std::filesystem::path& sweep_dir, const Options& options,
                                                   const std::filesystem::path& run_dir = {})
{
	using namespace sweep_game_internal;
	std::vector<datagen::SourceFile> lua;
	std::string package;
	for (const auto& entry : std::filesystem::directory_iterator(sweep_dir)) {
		if (entry.path().extension() != ".lua")
			continue;
		const std::string name = "sweep/" + entry.path().stem().string();
		lua.push_back({name + ".lua", read_file(entry.path())});
		package += "lua " + name + "\n";
	}
	std::vector<datagen::SourceFile> files = sample_with_extras(sample_dir, package, false);
	files.insert(files.end(), lua.begin(), lua.end());
	std::string data = "\tsweep = {\n\t\tonly = " + lua_list(options.only) + "\n\t\tskip = " + lua_list(options.skip);
	if (!options.after.empty())
		data += "\n\t\tafter = \"" + options.after + "\"";
	data += std::string("\n\t\tverbose = ") + (options.verbose ? "true" : "false") +
	        "\n\t\tfunctions = " + (options.functions ? "true" : "false") +
	        "\n\t\tconsole = " + (options.console ? "true" : "false") + "\n\t}\n";
	files.push_back({"settings.ini", sample_settings("sweep/boot", data, run_dir)});
	return files;
}

}  // namespace kelvaron::test::sweep
