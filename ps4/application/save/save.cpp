/*
 * Queues save-data jobs for a command thread and wraps the console's save-data dialog. A job is
 * built on the main thread inside its own arena, with strings and file bytes copied in, so the
 * caller's buffers may go as soon as each call returns. Starting it hands it to the command
 * thread, which runs it through save_processing. The outcome becomes visible to status polling
 * when the main thread collects it, in update or while start waits for room. The job list and id
 * counter have no lock, so the manager's methods belong on one thread. Platform set-up must
 * precede all this, and shut-down undoes it in reverse.
 */
#include "ps4/application/save/save.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/command_thread.h"
#include "foundation/thread/thread_platform.h"
#include "platform/save_data/save_data.h"
#include "platform/save_data_dialog/save_data_dialog.h"
#include "platform/system/system.h"
#include "ps4/application/save/save_processing.h"

#include <climits>
#include <cstring>

namespace kelvaron {

namespace save {
IPS4SaveManager* manager = nullptr;
}

namespace save_internal {

namespace sd = platform::save_data;
namespace dialog = platform::save_data_dialog;

constexpr uint16_t SAVE_DATA_MODULE = 0xA0;
// Jobs the command thread can hold; with 16 waiting, start blocks until one is collected.
constexpr unsigned QUEUE_SIZE = 16;
// Chunk size of a job's arena. The job record alone takes over 1968 bytes of it on a 64-bit
// target: 1328 for SaveDataParam and 32 * (8 + 8 + 4) = 640 for the file arrays.
constexpr size_t JOB_CHUNK_SIZE = 4096;
constexpr int32_t SAVE_DATA_PRIORITY = 700;
// While the queue is full the main thread collects and tries again this often.
constexpr unsigned FULL_QUEUE_RETRY_MICROSECONDS = 50;

using Status = IPS4SaveManager::Status;
using JobType = IPS4SaveManager::JobType;

// Copies the terminator too, so "abc" takes 4 bytes. The copy lives as long as the arena; s must
// not be null.
const char* copy_string(ArenaAllocator& arena, const char* s)
{
	size_t n = strlen(s);
	char* out = static_cast<char*>(arena.allocate(n + 1, 1));
	memcpy(out, s, n + 1);
	return out;
}

// Carries a job to the command thread and its outcome back. It doesn't own the job, which
// therefore has to outlive it; free_job refuses STARTED jobs for that reason.
class CommandJob : public CommandThreadJob {
public:
	explicit CommandJob(PS4SaveManagerJob* job) : _job(job), _status(Status::ERROR) {}

	void thread_execute() override
	{
		bool ok = false;
		switch (_job->job_type) {
		case JobType::DELETE: ok = save_processing::remove(*_job); break;
		case JobType::LOAD: ok = save_processing::load(*_job); break;
		case JobType::SAVE: ok = save_processing::save(*_job); break;
		}
		// Kept here rather than in the job, because the main thread may be polling job->status at
		// this moment.
		_status = ok ? Status::COMPLETED : Status::ERROR;
	}

	bool main_collect() override
	{
		// The job's fields were filled in by thread_execute before this, so a caller that sees
		// COMPLETED or ERROR can read the results.
		_job->status = _status;
		return true;
	}

private:
	PS4SaveManagerJob* _job;
	Status::Enum _status;
};

class PS4SaveManager : public IPS4SaveManager {
public:
	PS4SaveManager(ThreadManager& thread_manager, const ResourceManager& resource_manager)
	    : _allocator("ps4_save_manager", memory_globals::default_allocator(), true), _next_id(0), _jobs(_allocator),
	      _resource_manager(resource_manager), _thread(_allocator, thread_manager, QUEUE_SIZE, "PS4SaveManager")
	{
	}

	~PS4SaveManager() override
	{
		KV_ASSERT_TEXT(_jobs.size() == 0, "_jobs.size() == 0", "All save jobs should be freed before shutting down.");
	}

	PS4SaveManagerJob* make_job(JobType::Enum type, const int& user_id, bool has_title_id,
	                            const SaveDataTitleId& title_id, const SaveDataDirName& dir_name) override
	{
		// The arena object comes from the manager's allocator and its memory from the page
		// allocator. The job record is placed inside the arena, so deleting the arena releases the
		// job with everything it holds.
		ArenaAllocator* arena = _allocator.make_new<ArenaAllocator>(
		    "ps4_save_manager_job", memory_globals::page_allocator(), JOB_CHUNK_SIZE, true);
		PS4SaveManagerJob* job =
		    static_cast<PS4SaveManagerJob*>(arena->allocate(sizeof(PS4SaveManagerJob), alignof(PS4SaveManagerJob)));
		// No constructor runs on this raw memory. The zeroes also matter later: num_files starts
		// at 0, files a load doesn't reach keep null data and size 0, and the texts in
		// save_data_param stay terminated.
		memset(static_cast<void*>(job), 0, sizeof(*job));
		job->arena = arena;
		// Incremented before use, so the first id is 1.
		job->id = ++_next_id;
		job->job_type = type;
		job->user_id = user_id;
		job->has_title_id = has_title_id;
		job->title_id = title_id;
		job->dir_name = dir_name;
		job->status = Status::UNKNOWN;
		job->error_type = SaveLoadErrorType::OTHER;
		job->required_blocks = 0;
		job->icon = nullptr;
		job->resource_manager = &_resource_manager;
		_jobs.push_back(job);
		return job;
	}

	void set_info(PS4SaveManagerJob* job, const char* title, const char* subtitle, const char* detail,
	              const char* icon) override
	{
		KV_ASSERT_TEXT(job->job_type == JobType::SAVE, "job->job_type == JobType::SAVE",
		               "Can only set info for save job");
		// The limits count the terminator: a title of 127 characters fits, one of 128 doesn't.
		KV_ASSERT_TEXT(strlen(title) < SAVE_DATA_TITLE_MAXSIZE, "strlen(title) < SCE_SAVE_DATA_TITLE_MAXSIZE",
		               "Title too long");
		KV_ASSERT_TEXT(strlen(subtitle) < SAVE_DATA_SUBTITLE_MAXSIZE, "strlen(subtitle) < SCE_SAVE_DATA_SUBTITLE_MAXSIZE",
		               "Subtitle too long");
		KV_ASSERT_TEXT(strlen(detail) < SAVE_DATA_DETAIL_MAXSIZE, "strlen(detail) < SCE_SAVE_DATA_DETAIL_MAXSIZE",
		               "Detail too long");
		// Cut to fit when an assertion's report returns.
		SaveDataParam& p = job->save_data_param;
		// Copying at most size - 1 characters leaves the last byte at the zero make_job wrote, so
		// a 130-character title ends up as its first 127 characters, terminated.
		strncpy(p.title, title, sizeof(p.title) - 1);
		strncpy(p.sub_title, subtitle, sizeof(p.sub_title) - 1);
		strncpy(p.detail, detail, sizeof(p.detail) - 1);
		// Copied because the command thread looks the name up later, when the caller's string may
		// be gone.
		job->icon = icon ? copy_string(*job->arena, icon) : nullptr;
	}

	void save_file(PS4SaveManagerJob* job, const char* path, const void* data, unsigned len) override
	{
		KV_ASSERT_TEXT(job->job_type == JobType::SAVE, "job->job_type == JobType::SAVE",
		               "Can only save file in save job");
		KV_ASSERT_TEXT(job->num_files < MAX_FILES_IN_SAVE, "job->num_files < MAX_FILES_IN_SAVE",
		               "Too many save files in job");
		// Repeats the asserted conditions, since execution may continue after a report; the job is
		// then left unchanged instead of being written past its arrays.
		if (job->job_type != JobType::SAVE || job->num_files >= MAX_FILES_IN_SAVE)
			return;
		// An empty file still gets one byte, so its data pointer is not null, and data itself may
		// be null when len is 0.
		void* copy = job->arena->allocate(len ? len : 1, 16);
		if (len)
			memcpy(copy, data, len);
		job->file_paths[job->num_files] = copy_string(*job->arena, path);
		job->file_data[job->num_files] = copy;
		job->file_sizes[job->num_files] = len;
		++job->num_files;
	}

	void load_file(PS4SaveManagerJob* job, const char* path) override
	{
		KV_ASSERT_TEXT(job->job_type == JobType::LOAD, "job->job_type == JobType::LOAD",
		               "Can only load file in load job");
		KV_ASSERT_TEXT(job->num_files < MAX_FILES_IN_SAVE, "job->num_files < MAX_FILES_IN_SAVE",
		               "Too many load files in job");
		if (job->job_type != JobType::LOAD || job->num_files >= MAX_FILES_IN_SAVE)
			return;
		// Just the path is recorded; save_processing::load fills in the data and size at the same
		// index.
		job->file_paths[job->num_files] = copy_string(*job->arena, path);
		++job->num_files;
	}

	// From here until the job is collected the command thread uses it, so it must not be filled
	// further. A second call queues nothing and returns the same id.
	Id start(PS4SaveManagerJob* job) override
	{
		KV_ASSERT_TEXT(job->status == Status::UNKNOWN, "job->status == Status::UNKNOWN",
		               "Cannot start job more than once.");
		if (job->status != Status::UNKNOWN)
			return job->id;
		job->status = Status::STARTED;
		CommandJob* command = _thread.allocator().make_new<CommandJob>(job);
		// Only this thread empties a full queue, by collecting what the command
		// thread finished: it keeps collecting while it waits for room.
		while (!_thread.add_job(command)) {
			_thread.update();
			thread_platform::sleep_microseconds(FULL_QUEUE_RETRY_MICROSECONDS);
		}
		return job->id;
	}

	// Unlike the result getters, this doesn't assert on an unknown id, so polling an id after
	// freeing it is allowed.
	Status::Enum status(Id id) override
	{
		unsigned idx = find(id);
		return idx == UINT_MAX ? Status::UNKNOWN : _jobs[idx]->status;
	}

	// Worth reading once status has left STARTED: the command thread writes both fields while the
	// job runs. required_blocks stays 0 unless mounting the save failed for lack of space.
	SaveErrorResult save_error_result(Id id) override
	{
		PS4SaveManagerJob* job = known(id);
		if (!job)
			return SaveErrorResult{SaveLoadErrorType::OTHER, 0};
		return SaveErrorResult{job->error_type, job->required_blocks};
	}

	// Nothing is copied. While the job is STARTED the command thread may still be filling these
	// arrays.
	LoadResult load_result(Id id) override
	{
		PS4SaveManagerJob* job = known(id);
		if (!job)
			return LoadResult{0, nullptr, nullptr, nullptr};
		return LoadResult{job->num_files, job->file_paths, job->file_data, job->file_sizes};
	}

	SaveLoadErrorType::Enum load_error_result(Id id) override
	{
		PS4SaveManagerJob* job = known(id);
		return job ? job->error_type : SaveLoadErrorType::OTHER;
	}

	void free_job(Id id) override
	{
		if (PS4SaveManagerJob* job = known(id))
			free_job(job);
	}

	// Accepts finished jobs as well as ones that were made but never started.
	virtual void free_job(PS4SaveManagerJob* job)
	{
		KV_ASSERT_TEXT(job->status != Status::STARTED, "job->status != Status::STARTED",
		               "You cannot free a job that hasn't finished");
		PS4SaveManagerJob** it = _jobs.find(job);
		KV_ASSERT_TEXT(it != _jobs.end(), "it != _jobs.end()", "");
		// The command thread still reads a running job: it stays when the
		// assertion's report returns.
		if (job->status == Status::STARTED || it == _jobs.end())
			return;
		_jobs.erase(it);
		// Taken out of the job first, because the job's own memory disappears with the arena.
		ArenaAllocator* arena = job->arena;
		_allocator.make_delete(arena);
	}

	// A job that has finished on the command thread keeps reading STARTED until it is collected
	// here or in start's waiting loop.
	void update() override { _thread.update(); }

	// Shows the platform's own out-of-space message, so no text is supplied, just the block count
	// and the save it concerns. initialize_dialog has to come first.
	void open_dialog(const int&, bool has_title_id, const SaveDataTitleId& title_id, const SaveDataDirName& dir_name,
	                 unsigned required_blocks) override
	{
		dialog::SystemMessageParam message;
		memset(&message, 0, sizeof(message));
		message.sys_msg_type = dialog::SYSMSG_TYPE_NOSPACE_CONTINUABLE;
		message.value = required_blocks;

		dialog::Items items;
		memset(&items, 0, sizeof(items));
		sd::TitleId title = save_processing::title_id_of(title_id);
		sd::DirName dir = save_processing::dir_name_of(dir_name);
		// Null tells the platform that no title was named; the record's bytes are then not used.
		items.title_id = has_title_id ? &title : nullptr;
		items.dir_name = &dir;
		platform::system::UserId user = 0;
		int r = platform::system::user_service_get_initial_user(&user);
		KV_ASSERT_TEXT(r >= 0, "r >= SCE_OK", "%x", static_cast<unsigned>(r));
		items.user_id = user;

		dialog::Param param;
		dialog::param_initialize(&param);
		param.mode = dialog::MODE_SYSTEM_MSG;
		param.disp_type = dialog::DISP_TYPE_SAVE;
		param.items = &items;
		param.sys_msg_param = &message;
		r = dialog::open(&param);
		KV_ASSERT_TEXT(r >= 0, "r >= SCE_OK", "%x", static_cast<unsigned>(r));
	}

	// Both return the platform's status number unchanged; this one also lets the dialog advance,
	// so it is the one to call each frame while the dialog is open.
	int dialog_update_status() override { return dialog::update_status(); }
	int dialog_status() override { return dialog::get_status(); }

	void close_dialog() override
	{
		// Closing is expected just while the dialog is showing, so check dialog_status before
		// calling.
		KV_ASSERT_TEXT(dialog_status() == dialog::STATUS_RUNNING,
		               "dialog_status() == SCE_COMMON_DIALOG_STATUS_RUNNING", "");
		dialog::CloseParam param;
		memset(&param, 0, sizeof(param));
		int r = dialog::close(&param);
		KV_ASSERT_TEXT(r >= 0, "r >= SCE_OK", "Error closing save data dialog.");
	}

	void initialize_dialog() override
	{
		int r = dialog::initialize();
		KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error initializing save dialog");
	}

	void terminate_dialog() override
	{
		int r = dialog::terminate();
		KV_ASSERT_TEXT(r == 0, "r == SCE_OK", "Error terminating save dialog");
	}

private:
	unsigned find(Id id) const
	{
		for (unsigned i = 0; i < _jobs.size(); ++i)
			if (_jobs[i]->id == id)
				return i;
		// Serves as "not found", so callers must compare with it before indexing _jobs.
		return UINT_MAX;
	}

	// The job of an id that must be known.
	PS4SaveManagerJob* known(Id id)
	{
		unsigned idx = find(id);
		KV_ASSERT_TEXT(idx != UINT_MAX, "idx != UINT_MAX", "Unknown save job %u", id);
		return idx == UINT_MAX ? nullptr : _jobs[idx];
	}

	// Declared first because _jobs and _thread are constructed from it. Members are destroyed in
	// reverse order, so both are gone before the allocator is.
	TraceAllocator _allocator;
	Id _next_id;
	Array<PS4SaveManagerJob*> _jobs;
	// Held by reference and handed to jobs as a pointer, so the resource manager must outlive this
	// object.
	const ResourceManager& _resource_manager;
	CommandThread _thread;
};

}  // namespace save_internal

using namespace save_internal;

namespace save {

void set_directory(const char* directory) { sd::set_root(directory); }

// The module has to be loaded before the library inside it can be initialized, and the library
// must be ready before a manager can accept jobs.
void setup_save(ThreadManager& thread_manager, const ResourceManager& resource_manager)
{
	int res = platform::system::load_module(SAVE_DATA_MODULE);
	KV_ASSERT_TEXT(res >= 0, "res >= SCE_OK", "%x", static_cast<unsigned>(res));
	KV_ASSERT(manager == nullptr, "");
	sd::InitParams params;
	memset(&params, 0, sizeof(params));
	params.priority = SAVE_DATA_PRIORITY;
	res = sd::initialize(&params);
	KV_ASSERT(res == 0, "%x", static_cast<unsigned>(res));
	manager = memory_globals::default_allocator().make_new<PS4SaveManager>(thread_manager, resource_manager);
}

void shutdown_save()
{
	KV_ASSERT(manager != nullptr, "");
	// The manager goes first, taking its command thread with it, so that no job is using the
	// library when it is terminated. Jobs must have been freed by now, as the destructor asserts.
	memory_globals::default_allocator().make_delete(manager);
	manager = nullptr;
	int res = sd::terminate();
	KV_ASSERT(res == 0, "%x", static_cast<unsigned>(res));
	res = platform::system::unload_module(SAVE_DATA_MODULE);
	KV_ASSERT(res == 0, "%x", static_cast<unsigned>(res));
}

}  // namespace save

}  // namespace kelvaron
