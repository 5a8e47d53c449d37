/*
 * Runs trophy library work as jobs on a command thread and lets the main thread poll for the
 * outcome. A call on the manager reads the user's current context, packs it into a Request and
 * queues a CommandJob, which stores an internal status when it has run. update() later collects
 * finished jobs, and only then does status() show how they ended. Unlock and query jobs stay
 * listed by id until free_job, while context jobs go at collection. The context map is touched by
 * both threads, and _cs guards it.
 */
#include "ps4/ps4_psn/psn/trophy_manager.h"

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/command_thread.h"
#include "foundation/thread/critical_section.h"
#include "platform/np_trophy/np_trophy.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/command_queue.h"
#include "ps4/ps4_psn/psn/job_list.h"
#include "ps4/ps4_psn/psn/globals.h"

namespace kelvaron {

ITrophyManager* trophy_manager = nullptr;

namespace trophy_manager_internal {

namespace trophy = platform::np_trophy;

constexpr uint16_t TROPHY_MODULE = 0xAD;
constexpr unsigned QUEUE_SIZE = 16;
constexpr int NO_CONTEXT = -1;
const char* const SYSTEM = "TrophyManager";

using Status = ITrophyManager::Status;

enum CommandType { CREATE_CONTEXT = 0, DESTROY_CONTEXT = 1, UNLOCK_TROPHY = 2, GET_TROPHY_STATE = 3 };

// Context commands leave trophy_id at 0, and a creation carries NO_CONTEXT because its context
// does not exist yet.
struct Request {
	CommandType command_type;
	int user_id;
	int trophy_id;
	int context;
};

struct UserContext {
	int user_id;
	int context;
};

class TrophyManager;

// Two statuses keep the threads apart: the command thread writes _internal_status and the main
// thread reads _external_status, which main_collect copies over once the job has run. A caller
// therefore sees STARTED until an update() after the work ended.
class CommandJob : public CommandThreadJob {
public:
	CommandJob(TrophyManager& manager, ITrophyManager::Id id, const Request& request)
	    : _manager(manager), _id(id), _request(request), _external_status(Status::STARTED),
	      _internal_status(Status::STARTED), _is_set(false), _freed(false)
	{
	}
	void thread_execute() override;
	bool main_collect() override;

	ITrophyManager::Id id() const { return _id; }
	Status::Enum status() const { return _external_status; }
	bool is_set() const { return _is_set; }
	// Freed while it ran: the command thread's collection deletes it.
	void drop() { _freed = true; }

private:
	bool create_context();
	bool destroy_context();
	bool unlock_trophy();
	bool get_trophy_state();

	TrophyManager& _manager;
	ITrophyManager::Id _id;
	Request _request;
	Status::Enum _external_status;
	Status::Enum _internal_status;
	// Written on the command thread before the status that announces it. It stays false for unlock
	// jobs and for queries that failed.
	bool _is_set;
	bool _freed;
};

class TrophyManager : public ITrophyManager {
public:
	explicit TrophyManager(ThreadManager& tm)
	    : _allocator("trophy_manager", memory_globals::default_allocator(), true), _next_id(0), _contexts(_allocator),
	      _thread(_allocator, tm, QUEUE_SIZE, "TrophyManager"), _jobs(_allocator)
	{
	}

	~TrophyManager() override
	{
		// Every queued job runs and is collected; what Lua did not free is ours.
		_thread.stop_thread();
		_thread.update();
		for (CommandJob* job : _jobs)
			_thread.allocator().make_delete(job);
		_jobs.clear();
		// The thread has stopped by now, so no lock is needed and no job can still be using a
		// context.
		for (auto& c : _contexts)
			trophy::destroy_context(c.second.context);
		_contexts.clear();
	}

	void create_contex(int user_id) override
	{
		if (context_of(user_id) == NO_CONTEXT)
			queue(Request{CREATE_CONTEXT, user_id, 0, NO_CONTEXT}, false);
	}

	void remove_contex(int user_id) override
	{
		// A context whose creation is still queued is not in the map yet, and then nothing is
		// queued here: the creation has to have run before a removal takes effect.
		int context = context_of(user_id);
		if (context != NO_CONTEXT)
			queue(Request{DESTROY_CONTEXT, user_id, 0, context}, false);
	}

	Id unlock(int user_id, int trophy_id) override { return request(UNLOCK_TROPHY, user_id, trophy_id); }
	Id is_unlocked(int user_id, int trophy_id) override { return request(GET_TROPHY_STATE, user_id, trophy_id); }

	Status::Enum status(Id id) override
	{
		CommandJob* job = find(id);
		return job ? job->status() : Status::UNKNOWN;
	}

	bool has_result(Id id) override
	{
		CommandJob* job = find(id);
		return job && (job->status() == Status::COMPLETED || job->status() == Status::ERROR);
	}

	bool is_unlocked_result(Id id) override
	{
		KV_ASSERT(has_result(id), "");
		CommandJob* job = find(id);
		// A failed query has a result too and answers false here. Only for a query that ended
		// COMPLETED does false mean a locked trophy.
		return job && job->is_set();
	}

	// The command thread may be running it: its collection deletes it.
	void free_job(Id id) override { psn::release_job(_jobs, id, _thread, Status::STARTED); }

	void update() override { _thread.update(); }

	// From the command thread.
	void add_context(int user_id, int context)
	{
		CriticalSectionHolder hold(_cs);
		if (_contexts.has(user_id)) {
			// Two creations queued before the first ran: the first context stays.
			logging::error(SYSTEM, "User id already have a context!");
			trophy::destroy_context(context);
			return;
		}
		_contexts[user_id] = UserContext{user_id, context};
	}

	// Whether the context a request carries is still the user's: a removal
	// queued before the request may have run since.
	bool is_current(int user_id, int context)
	{
		CriticalSectionHolder hold(_cs);
		// The first test matters: with no context on either side, -1 would equal -1 and the
		// request would pass. A request made with context 7 fails once the user's entry is gone or
		// holds another context, say 8.
		return context != NO_CONTEXT && context_locked(user_id) == context;
	}

	void remove_context(int user_id)
	{
		CriticalSectionHolder hold(_cs);
		_contexts.erase(user_id);
	}

private:
	// The context is read when the request is made, not when it runs.
	Id request(CommandType type, int user_id, int trophy_id)
	{
		return queue(Request{type, user_id, trophy_id, context_of(user_id)}, true);
	}

	int context_of(int user_id)
	{
		CriticalSectionHolder hold(_cs);
		return context_locked(user_id);
	}

	int context_locked(int user_id)
	{
		UserContext none{user_id, NO_CONTEXT};
		return _contexts.get(user_id, none).context;
	}

	// Never under _cs: the command thread may need it to finish the job the
	// queue waits behind.
	Id queue(const Request& request, bool keep)
	{
		Id id = ++_next_id;
		CommandJob* job = _thread.allocator().make_new<CommandJob>(*this, id, request);
		// Context jobs are not listed, so their ids are not handed out and nobody has to free
		// them; collection deletes them.
		if (keep)
			_jobs.push_back(job);
		psn::queue_job(_thread, job);
		return id;
	}

	CommandJob* find(Id id) { return psn::find_job(_jobs, id); }

	TraceAllocator _allocator;
	Id _next_id;
	HashMap<int, UserContext> _contexts;
	CommandThread _thread;
	Array<CommandJob*> _jobs;
	// Guards _contexts alone. _jobs and _next_id have no lock and belong to the main thread.
	CriticalSection _cs;
};

void CommandJob::thread_execute()
{
	bool ok = false;
	switch (_request.command_type) {
	case CREATE_CONTEXT: ok = create_context(); break;
	case DESTROY_CONTEXT: ok = destroy_context(); break;
	case UNLOCK_TROPHY: ok = unlock_trophy(); break;
	case GET_TROPHY_STATE: ok = get_trophy_state(); break;
	default: KV_ERROR("Invalid job type: %d", static_cast<int>(_request.command_type));
	}
	_internal_status = ok ? Status::COMPLETED : Status::ERROR;
}

// The order is context, handle, registration, handle gone, then the map. A failure after the first
// step destroys the context again. The context is published last, so no request can pick up one
// that is not registered.
bool CommandJob::create_context()
{
	trophy::Context context = trophy::INVALID_CONTEXT;
	if (!psn::check_error("sceNpTrophyCreateContext",
	                      trophy::create_context(&context, _request.user_id, psn::globals.service_label, 0)))
		return false;
	trophy::Handle handle = trophy::INVALID_HANDLE;
	if (!psn::check_error("sceNpTrophyCreateHandle", trophy::create_handle(&handle))) {
		trophy::destroy_context(context);
		return false;
	}
	bool registered = psn::check_error("sceNpTrophyRegisterContext", trophy::register_context(context, handle, 0));
	// Run even when registration failed, since the handle exists either way and must not outlive
	// this job.
	bool destroyed = psn::check_error("sceNpTrophyDestroyHandle", trophy::destroy_handle(handle));
	if (!registered || !destroyed) {
		trophy::destroy_context(context);
		return false;
	}
	_manager.add_context(_request.user_id, context);
	return true;
}

bool CommandJob::destroy_context()
{
	if (!psn::check_error("sceNpTrophyDestroyContext", trophy::destroy_context(_request.context)))
		return false;
	// Erased only after the library let the context go: on failure the entry stays and a later
	// removal can try again.
	_manager.remove_context(_request.user_id);
	return true;
}

bool CommandJob::unlock_trophy()
{
	if (!_manager.is_current(_request.user_id, _request.context))
		return false;
	// Trophies are bits 0 to 127 of the unlock flags: no other id names one.
	if (_request.trophy_id < 0 || _request.trophy_id >= static_cast<int>(trophy::NUM_MAX))
		return false;
	trophy::Handle handle = trophy::INVALID_HANDLE;
	if (!psn::check_error("sceNpTrophyCreateHandle", trophy::create_handle(&handle)))
		return false;
	trophy::TrophyId platinum = -1;
	// A trophy unlocked before is unlocked: that is no failure.
	const int err = trophy::unlock_trophy(_request.context, handle, _request.trophy_id, &platinum);
	const bool unlocked = err == 0 || err == trophy::ERROR_TROPHY_ALREADY_UNLOCKED;
	if (!unlocked)
		psn::log_error("sceNpTrophyUnlockTrophy", err);
	psn::check_error("sceNpTrophyDestroyHandle", trophy::destroy_handle(handle));
	return unlocked;
}

bool CommandJob::get_trophy_state()
{
	if (!_manager.is_current(_request.user_id, _request.context))
		return false;
	if (_request.trophy_id < 0 || _request.trophy_id >= static_cast<int>(trophy::NUM_MAX))
		return false;
	trophy::Handle handle = trophy::INVALID_HANDLE;
	if (!psn::check_error("sceNpTrophyCreateHandle", trophy::create_handle(&handle)))
		return false;
	trophy::FlagArray flags{};
	uint32_t count = 0;
	const int err = trophy::get_trophy_unlock_state(_request.context, handle, &flags, &count);
	if (err != 0)
		psn::log_error("sceNpTrophyGetTrophyUnlockState", err);
	psn::check_error("sceNpTrophyDestroyHandle", trophy::destroy_handle(handle));
	if (err != 0)
		return false;
	// Each word holds 32 trophies: id 37 is bit 5 of word 1, since 37 / 32 is 1 and 37 % 32 is 5.
	_is_set = (flags.flag_bits[_request.trophy_id / 32] >> (_request.trophy_id % 32)) & 1u;
	return true;
}

// Runs on the main thread from update(). True tells the collection to delete the job: at once for
// context commands, but for an unlock or a query only if it was freed meanwhile. Otherwise the job
// stays in _jobs until free_job.
bool CommandJob::main_collect()
{
	_external_status = _internal_status;
	bool kept = _request.command_type == UNLOCK_TROPHY || _request.command_type == GET_TROPHY_STATE;
	return !kept || _freed;
}

}  // namespace trophy_manager_internal

using namespace trophy_manager_internal;

void setup_trophy(Allocator& a, ThreadManager& tm)
{
	// The module comes first because the jobs call into it. When it does not load, trophy_manager
	// stays null.
	if (!psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(TROPHY_MODULE)))
		return;
	KV_ASSERT(trophy_manager == nullptr, "");
	trophy_manager = a.make_new<TrophyManager>(tm);
}

void shutdown_trophy(Allocator& a)
{
	KV_ASSERT(trophy_manager != nullptr, "");
	// The destructor still runs queued jobs and destroys contexts through the library, so the
	// module is unloaded only afterwards.
	a.make_delete(trophy_manager);
	trophy_manager = nullptr;
	platform::system::unload_module(TROPHY_MODULE);
}

}  // namespace kelvaron
