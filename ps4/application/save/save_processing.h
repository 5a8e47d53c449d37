#pragma once
// What a save data job does on the command thread: the platform's mounts and
// the files inside them. Each returns whether the job succeeded and leaves the
// error type (and the blocks a save lacks) in the job.

#include "platform/save_data/save_data.h"

namespace kelvaron {

struct PS4SaveManagerJob;
struct SaveDataTitleId;
struct SaveDataDirName;

namespace save_processing {

// A path the game gives for a file inside its save: relative, and no ".."
// part that could climb out of the mount point.
bool is_save_file_path(const char* path);

// The game's records as the platform takes them.
platform::save_data::TitleId title_id_of(const SaveDataTitleId& title_id);
platform::save_data::DirName dir_name_of(const SaveDataDirName& dir_name);

bool save(PS4SaveManagerJob& job);
bool load(PS4SaveManagerJob& job);
bool remove(PS4SaveManagerJob& job);

}  // namespace save_processing

}  // namespace kelvaron
