#pragma once
// The save data manager: the game's save data written, read and deleted by
// jobs on a command thread of its own, and the console's save-data dialog.
// The main thread makes a job, fills it, starts it, polls its status by id in
// later frames, reads its result and frees it. The contents are opaque bytes.

#include <cstdint>

namespace kelvaron {

class ThreadManager;
class ResourceManager;
class ArenaAllocator;

constexpr unsigned MAX_FILES_IN_SAVE = 32;
constexpr unsigned SAVE_DATA_TITLE_MAXSIZE = 128;
constexpr unsigned SAVE_DATA_SUBTITLE_MAXSIZE = 128;
constexpr unsigned SAVE_DATA_DETAIL_MAXSIZE = 1024;

// The console's records, as the save data library takes them.
struct SaveDataTitleId {
	char data[10];
	char padding[6];
};
struct SaveDataDirName {
	char data[32];
};
struct SaveDataParam {
	char title[SAVE_DATA_TITLE_MAXSIZE];
	char sub_title[SAVE_DATA_SUBTITLE_MAXSIZE];
	char detail[SAVE_DATA_DETAIL_MAXSIZE];
	uint32_t user_param;
	int64_t mtime;
	uint8_t reserved[32];
};

struct PS4SaveManagerJob;

class IPS4SaveManager {
public:
	using Id = unsigned;

	struct JobType {
		enum Enum { SAVE = 0, LOAD = 1, DELETE = 2 };
	};
	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3 };
	};
	struct SaveLoadErrorType {
		enum Enum { OTHER = 0, OUT_OF_SPACE = 1, NOT_FOUND = 2, BROKEN = 3 };
	};
	struct SaveErrorResult {
		SaveLoadErrorType::Enum type;
		// The blocks the platform said the save lacks.
		uint64_t required_blocks;
	};
	// Points into the job: valid until it is freed. Files a failed load did
	// not reach have size 0 and no data.
	struct LoadResult {
		uint32_t num_files;
		const char* const* file_paths;
		void* const* file_data;
		const uint32_t* file_sizes;
	};

	virtual ~IPS4SaveManager() {}

	// The title id and directory are copied whatever has_title_id says; without
	// it the save belongs to the running title.
	virtual PS4SaveManagerJob* make_job(JobType::Enum type, const int& user_id, bool has_title_id,
	                                    const SaveDataTitleId& title_id,
	                                    const SaveDataDirName& dir_name) = 0;
	// Save jobs only; icon names a "data" resource, or is null.
	virtual void set_info(PS4SaveManagerJob* job, const char* title, const char* subtitle, const char* detail,
	                      const char* icon) = 0;
	// Save jobs only: the bytes are copied, path is relative to the save ("/"
	// separates directories).
	virtual void save_file(PS4SaveManagerJob* job, const char* path, const void* data, unsigned len) = 0;
	// Load jobs only.
	virtual void load_file(PS4SaveManagerJob* job, const char* path) = 0;
	virtual Id start(PS4SaveManagerJob* job) = 0;
	// UNKNOWN for an id never handed out or freed.
	virtual Status::Enum status(Id id) = 0;
	virtual SaveErrorResult save_error_result(Id id) = 0;
	virtual LoadResult load_result(Id id) = 0;
	virtual SaveLoadErrorType::Enum load_error_result(Id id) = 0;
	virtual void free_job(Id id) = 0;
	// Collects the jobs that finished; once a frame.
	virtual void update() = 0;

	// The console's message that the save lacks required_blocks blocks.
	virtual void open_dialog(const int& user_id, bool has_title_id, const SaveDataTitleId& title_id,
	                         const SaveDataDirName& dir_name, unsigned required_blocks) = 0;
	virtual int dialog_update_status() = 0;
	virtual int dialog_status() = 0;
	virtual void close_dialog() = 0;
	virtual void initialize_dialog() = 0;
	virtual void terminate_dialog() = 0;
};

// One job, filled on the main thread and read by the command thread while it
// runs. Everything it holds lives in its own arena.
struct PS4SaveManagerJob {
	ArenaAllocator* arena;
	IPS4SaveManager::Id id;
	IPS4SaveManager::JobType::Enum job_type;
	int32_t user_id;
	bool has_title_id;
	SaveDataTitleId title_id;
	SaveDataDirName dir_name;
	const char* icon;
	IPS4SaveManager::Status::Enum status;
	uint32_t num_files;
	const char* file_paths[MAX_FILES_IN_SAVE];
	void* file_data[MAX_FILES_IN_SAVE];
	uint32_t file_sizes[MAX_FILES_IN_SAVE];
	IPS4SaveManager::SaveLoadErrorType::Enum error_type;
	SaveDataParam save_data_param;
	uint32_t reserved_size;
	uint64_t required_blocks;
	const ResourceManager* resource_manager;
};

namespace save {

// Null outside set-up and shut-down.
extern IPS4SaveManager* manager;

// Where the saves are kept, before set-up; null or empty for the user's data
// directory.
void set_directory(const char* directory);
void setup_save(ThreadManager& thread_manager, const ResourceManager& resource_manager);
void shutdown_save();

}  // namespace save

}  // namespace kelvaron
