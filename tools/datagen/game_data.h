#pragma once
// Builds a game's compiled data from its source files, as loose data and as one
// bundle per package.
//
// Source conventions: "settings.ini" is copied as it is. Every other file
// "<name>.<type>" is a resource of that type and name (the path without its
// extension, with "/" separators). ".lua" files are scripts; ".render_config"
// and ".config" files are configuration text, stored frozen; ".package" files
// list the package's resources, one "<type> <name>" per line; a
// ".physics_properties" file must be empty and stands for the sample's physics
// templates (physics_properties_writer.h's sample_physics_properties);
// a ".sample_scene" file must be empty and stands for the sample scene's files
// (sample_scene.h's scene_files) with its name as the render configuration's
// and package's: resources that are written by code, such as the shader
// library's SPIR-V, so that no built binary lives among a game's sources;
// a ".performance_hud" file must be empty and stands for the performance
// HUD's material and settings (performance_hud_data.h's performance_hud_files);
// a source file of the same path as one of those files takes its place; any
// other type keeps the file's bytes as the resource's data.

#include "tools/datagen/loose_database_update.h"

#include <string>
#include <vector>

namespace datagen {

struct SourceFile {
	std::string path;
	std::string content;
};

// An empty output directory skips that output. False with `error` set when the
// sources are inconsistent or a file cannot be written. Loose data is rebuilt
// in place (update_loose_database): built again into the same directory, the
// changed resources get the next refresh version, which `update` reports.
bool build_game_data(const std::vector<SourceFile>& sources, const std::string& loose_dir,
                     const std::string& bundle_dir, std::string& error, LooseUpdate* update = nullptr);

// Reads every file below `source_dir` and builds it.
bool build_game_data_from_directory(const std::string& source_dir, const std::string& loose_dir,
                                    const std::string& bundle_dir, std::string& error,
                                    LooseUpdate* update = nullptr);

}  // namespace datagen
