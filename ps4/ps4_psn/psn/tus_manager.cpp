/*
 * Reads, writes and deletes slots of title user storage as jobs on a command thread. A request on
 * the manager makes sure a title context exists, builds a TusJob that copies its input and opens a
 * library request, then lists and queues it. The thread makes the call for a real or a virtual
 * user and leaves an internal status, which update() then shows to status() and the has_ methods.
 * Results point into buffers the job owns, so each job, writes included, is kept until free_job or
 * the manager's end.
 */
#include "ps4/ps4_psn/psn/tus_manager.h"

#include "foundation/collection/array.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/command_thread.h"
#include "platform/np/np.h"
#include "platform/np_tus/np_tus.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/command_queue.h"
#include "ps4/ps4_psn/psn/job_list.h"
#include "ps4/ps4_psn/psn/globals.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

ITusManager* tus_manager = nullptr;

namespace tus_manager_internal {

namespace tus = platform::np_tus;

constexpr uint16_t TUS_MODULE = 0x2C;
constexpr unsigned QUEUE_SIZE = 16;
constexpr int NO_CONTEXT = -1;

using Status = ITusManager::Status;
using Target = ITusManager::Target;

enum JobType { SET = 0, GET = 1, DESTROY = 2, SET_DATA = 3, GET_DATA = 4, DESTROY_DATA = 5, GET_INFO = 6 };

// Both codes mean that there is nothing to read, not that the call went wrong. Only the two reads
// that ask here, GET and GET_DATA, turn them into WARNING.
bool absent(int r)
{
	return r == tus::SERVER_ERROR_USER_NOT_ASSIGNED || r == tus::SERVER_ERROR_USER_STORAGE_DATA_NOT_FOUND;
}

// One request: what it was asked, copied, and what it read.
class TusJob : public CommandThreadJob {
public:
	// The library request is opened here, on the calling thread, and answers an id above zero or
	// an error code. A failed one still makes a job that can be queued: thread_execute then ends
	// it in ERROR without a storage call, so the caller learns of it by polling.
	TusJob(Allocator& a, JobType type, ITusManager::Id id, int title_context, const Target& target)
	    : _allocator(a), _type(type), _id(id), _target(target), _request_id(tus::create_request(title_context)),
	      _internal_status(Status::STARTED), _external_status(Status::STARTED)
	{
		psn::check_error("sceNpTusCreateRequest", _request_id);
	}

	~TusJob() override
	{
		if (_request_id > 0)
			tus::delete_request(_request_id);
		// get_result, get_info_result and data_status hand out pointers into these buffers, so
		// they are good only as long as the job lives.
		_allocator.deallocate(_slots);
		_allocator.deallocate(_values);
		_allocator.deallocate(_variables);
		_allocator.deallocate(_statuses);
		_allocator.deallocate(_data);
	}

	// Comes before copy_values, make_variables and make_statuses, which size their buffers from
	// the _count set here. A negative count becomes 0 and leaves _slots null; a count of 3 makes
	// copy_values take 3 * 8 = 24 bytes.
	void copy_slots(const int* slots, int count)
	{
		_count = count > 0 ? count : 0;
		_slots = static_cast<tus::SlotId*>(copy(slots, sizeof(tus::SlotId) * _count, 4));
	}

	void copy_values(const int64_t* values)
	{
		_values = static_cast<int64_t*>(copy(values, sizeof(int64_t) * _count, 4));
	}

	// Zeroed so that entries the library does not fill read as zeros, not as leftover memory.
	void make_variables() { _variables = static_cast<tus::Variable*>(zeroed(sizeof(tus::Variable) * _count)); }
	void make_statuses() { _statuses = static_cast<tus::DataStatus*>(zeroed(sizeof(tus::DataStatus) * _count)); }

	// The caller's block may go as soon as this returns. _count stays 0, as a data write names a
	// single slot.
	void copy_data(int slot, const void* data, unsigned size, const tus::DataInfo& info)
	{
		_slot = slot;
		_data = copy(data, size, 4);
		_data_size = size;
		_info = info;
	}

	void set_slot(int slot) { _slot = slot; }

	void thread_execute() override { _internal_status = _request_id > 0 ? run() : Status::ERROR; }

	// Collection deletes the job only if it was freed while it ran. Writes and deletes stay as
	// well, so their ids need free_job too.
	bool main_collect() override
	{
		_external_status = _internal_status;
		return _freed;
	}

	ITusManager::Id id() const { return _id; }
	JobType type() const { return _type; }
	Status::Enum status() const { return _external_status; }
	// Freed while it ran: the command thread's collection deletes it.
	void drop() { _freed = true; }

	ITusManager::GetResult get_result() const { return {_count, _slots, _variables}; }
	ITusManager::GetInfoResult get_info_result() const { return {_count, _slots, _statuses}; }
	const tus::DataStatus& data_status() const { return _data_status; }

private:
	void* copy(const void* from, size_t size, size_t align)
	{
		if (size == 0)
			return nullptr;
		void* p = _allocator.allocate(size, align);
		memcpy(p, from, size);
		return p;
	}

	void* zeroed(size_t size)
	{
		if (size == 0)
			return nullptr;
		void* p = _allocator.allocate(size, 8);
		memset(p, 0, size);
		return p;
	}

	bool real() const { return _target.type == Target::REAL_USER; }

	Status::Enum run();
	Status::Enum read_data();

	Allocator& _allocator;
	JobType _type;
	ITusManager::Id _id;
	Target _target;
	int _request_id;
	Status::Enum _internal_status;
	Status::Enum _external_status;
	bool _freed = false;

	tus::SlotId* _slots = nullptr;
	int _count = 0;
	int64_t* _values = nullptr;
	tus::Variable* _variables = nullptr;
	tus::DataStatus* _statuses = nullptr;
	int _slot = 0;
	void* _data = nullptr;
	unsigned _data_size = 0;
	tus::DataInfo _info{};
	tus::DataStatus _data_status{};
};

// Runs on the command thread. The real and virtual user calls differ in how the target is named,
// but success is judged per operation: a variable write needs exactly 0, a variable read more than
// 0, and the deletes, the data write and the status query take anything not negative.
Status::Enum TusJob::run()
{
	const platform::np::NpId* np_id = &_target.np_id;
	const tus::VirtualUserId* vuser = &_target.virtual_user_id;
	int r = 0;
	switch (_type) {
	case SET:
		r = real() ? tus::set_multi_slot_variable(_request_id, np_id, _slots, _values, _count, nullptr)
		           : tus::set_multi_slot_variable_vuser(_request_id, vuser, _slots, _values, _count, nullptr);
		return r == 0 ? Status::COMPLETED : Status::ERROR;
	case GET: {
		size_t size = sizeof(tus::Variable) * _count;
		r = real() ? tus::get_multi_slot_variable(_request_id, np_id, _slots, _variables, size, _count, nullptr)
		           : tus::get_multi_slot_variable_vuser(_request_id, vuser, _slots, _variables, size, _count, nullptr);
		// A read that answers nothing has read nothing: it is kept a failure.
		if (r > 0)
			return Status::COMPLETED;
		return absent(r) ? Status::WARNING : Status::ERROR;
	}
	case DESTROY:
		r = real() ? tus::delete_multi_slot_variable(_request_id, np_id, _slots, _count, nullptr)
		           : tus::delete_multi_slot_variable_vuser(_request_id, vuser, _slots, _count, nullptr);
		return r < 0 ? Status::ERROR : Status::COMPLETED;
	case SET_DATA:
		// The size goes in twice, as the total and as the part sent, so the whole block travels in
		// one call.
		r = real() ? tus::set_data(_request_id, np_id, _slot, _data_size, _data_size, _data, &_info, sizeof(_info),
		                           nullptr, nullptr, nullptr)
		           : tus::set_data_vuser(_request_id, vuser, _slot, _data_size, _data_size, _data, &_info,
		                                 sizeof(_info), nullptr, nullptr, nullptr);
		if (r < 0) {
			fprintf(stderr, "[TUS] SetDataJob returned error: 0x%X\n", static_cast<unsigned>(r));
			return Status::ERROR;
		}
		return Status::COMPLETED;
	case GET_DATA: return read_data();
	case DESTROY_DATA:
		r = real() ? tus::delete_multi_slot_data(_request_id, np_id, _slots, _count, nullptr)
		           : tus::delete_multi_slot_data_vuser(_request_id, vuser, _slots, _count, nullptr);
		return r < 0 ? Status::ERROR : Status::COMPLETED;
	case GET_INFO: {
		size_t size = sizeof(tus::DataStatus) * _count;
		r = real() ? tus::get_multi_slot_data_status(_request_id, np_id, _slots, _statuses, size, _count, nullptr)
		           : tus::get_multi_slot_data_status_vuser(_request_id, vuser, _slots, _statuses, size, _count,
		                                                   nullptr);
		return r < 0 ? Status::ERROR : Status::COMPLETED;
	}
	}
	return Status::ERROR;
}

// First the slot's status, which tells whether it holds data and how much;
// then the data into a buffer of that size.
Status::Enum TusJob::read_data()
{
	const platform::np::NpId* np_id = &_target.np_id;
	const tus::VirtualUserId* vuser = &_target.virtual_user_id;
	// A null buffer of size 0 asks for the status alone.
	int r = real() ? tus::get_data(_request_id, np_id, _slot, &_data_status, sizeof(_data_status), nullptr, 0, nullptr)
	               : tus::get_data_vuser(_request_id, vuser, _slot, &_data_status, sizeof(_data_status), nullptr, 0,
	                                     nullptr);
	if (r >= 0 && _data_status.has_data && _data_status.data_size > 0) {
		size_t size = _data_status.data_size;
		_data = _allocator.allocate(size, 4);
		_data_size = static_cast<unsigned>(size);
		r = real() ? tus::get_data(_request_id, np_id, _slot, &_data_status, sizeof(_data_status), _data, size, nullptr)
		           : tus::get_data_vuser(_request_id, vuser, _slot, &_data_status, sizeof(_data_status), _data, size,
		                                 nullptr);
		// The result names what arrived: never more than the buffer holds.
		if (r >= 0) {
			_data_status.data = _data;
			// The second read refills _data_status, and the slot may have changed since the first.
			// With a 100-byte buffer, a status that now says 150 and r = 100, data_size becomes
			// 100, so a reader stays inside the buffer.
			if (_data_status.data_size > static_cast<size_t>(r))
				_data_status.data_size = static_cast<size_t>(r);
		}
	} else if (r >= 0) {
		// An empty slot is a completed read with a null block of size 0, not a WARNING.
		_data_status.data = nullptr;
		_data_status.data_size = 0;
	}
	if (r >= 0)
		return Status::COMPLETED;
	if (absent(r)) {
		fprintf(stderr, "[TUS] GetDataJob returned warning: 0x%X\n", static_cast<unsigned>(r));
		return Status::WARNING;
	}
	fprintf(stderr, "[TUS] GetDataJob returned error: 0x%X\n", static_cast<unsigned>(r));
	return Status::ERROR;
}

class TusManager : public ITusManager {
public:
	explicit TusManager(ThreadManager& tm)
	    : _allocator("tus_manager", memory_globals::default_allocator(), true), _next_id(0),
	      _thread(_allocator, tm, QUEUE_SIZE, "TusManager"), _jobs(_allocator), _title_context_id(NO_CONTEXT)
	{
	}

	~TusManager() override
	{
		// Every queued job runs and is collected; what Lua did not free is ours.
		_thread.stop_thread();
		_thread.update();
		for (TusJob* job : _jobs)
			_thread.allocator().make_delete(job);
		_jobs.clear();
		// The title context goes after the jobs, whose destructors delete the requests made in it.
		if (_title_context_id > 0 &&
		    psn::check_error("sceNpTusDeleteNpTitleCtx", platform::np_tus::delete_np_title_ctx(_title_context_id)))
			_title_context_id = NO_CONTEXT;
	}

	// On NO_JOB nothing was queued, so there is nothing to poll or free; the other requests below
	// behave the same way.
	Id set(Target target, const int* slots, const int64_t* values, int count) override
	{
		TusJob* job = make(SET, target);
		if (!job)
			return NO_JOB;
		job->copy_slots(slots, count);
		job->copy_values(values);
		return queue(job);
	}

	Id get(Target target, const int* slots, int count) override
	{
		TusJob* job = make(GET, target);
		if (!job)
			return NO_JOB;
		job->copy_slots(slots, count);
		job->make_variables();
		return queue(job);
	}

	Id destroy(Target target, const int* slots, int count) override { return slot_job(DESTROY, target, slots, count); }

	bool has_get_result(Id id) override { return has(id, GET); }

	GetResult get_result(Id id) override
	{
		KV_ASSERT(has_get_result(id), "has_get_result(id)");
		TusJob* job = find(id);
		return job ? job->get_result() : GetResult{0, nullptr, nullptr};
	}

	Id set_data(Target target, int slot, const void* data, unsigned size, const tus::DataInfo& info) override
	{
		TusJob* job = make(SET_DATA, target);
		if (!job)
			return NO_JOB;
		job->copy_data(slot, data, size, info);
		return queue(job);
	}

	Id get_data(Target target, int slot) override
	{
		TusJob* job = make(GET_DATA, target);
		if (!job)
			return NO_JOB;
		job->set_slot(slot);
		return queue(job);
	}

	bool has_get_data_result(Id id) override { return has(id, GET_DATA); }

	tus::DataStatus get_data_result(Id id) override
	{
		KV_ASSERT(has_get_data_result(id), "has_get_data_result(id)");
		TusJob* job = find(id);
		tus::DataStatus none{};
		return job ? job->data_status() : none;
	}

	Id destroy_data(Target target, const int* slots, int count) override
	{
		return slot_job(DESTROY_DATA, target, slots, count);
	}

	Id get_info(Target target, const int* slots, int count) override
	{
		TusJob* job = make(GET_INFO, target);
		if (!job)
			return NO_JOB;
		job->copy_slots(slots, count);
		job->make_statuses();
		return queue(job);
	}

	bool has_get_info_result(Id id) override { return has(id, GET_INFO); }

	GetInfoResult get_info_result(Id id) override
	{
		KV_ASSERT(has_get_info_result(id), "has_get_info_result(id)");
		TusJob* job = find(id);
		return job ? job->get_info_result() : GetInfoResult{0, nullptr, nullptr};
	}

	Status::Enum status(Id id) override
	{
		TusJob* job = find(id);
		return job ? job->status() : Status::UNKNOWN;
	}

	// The command thread may be running it: its collection deletes it.
	void free_job(Id id) override { psn::release_job(_jobs, id, _thread, Status::STARTED); }

	void update() override { _thread.update(); }

private:
	// One title context serves every user; a failure to make it is tried
	// again by the next request.
	bool ensure_title_context()
	{
		// Made by the first request, on the caller's thread, and then reused. The user, the NP id
		// and the context each depend on the step before.
		if (_title_context_id > 0)
			return true;
		platform::system::UserId user = 0;
		if (!psn::check_error("sceUserServiceGetInitialUser", platform::system::user_service_get_initial_user(&user)))
			return false;
		platform::np::NpId np_id;
		if (!psn::check_error("sceNpGetNpId", platform::np::get_np_id(user, &np_id)))
			return false;
		int ctx = platform::np_tus::create_np_title_ctx(psn::globals.service_label, &np_id);
		// 0 is refused along with the errors, because only a value above 0 counts as a context in
		// the test at the top and in the destructor.
		if (!psn::check_error("sceNpTusCreateNpTitleCtx", ctx) || ctx <= 0)
			return false;
		_title_context_id = ctx;
		return true;
	}

	TusJob* make(JobType type, const Target& target)
	{
		if (!ensure_title_context())
			return nullptr;
		// _next_id grows only when a job is made, and the first id is 1. The job itself comes from
		// the thread's allocator, the one the destructor deletes it with, while its buffers come
		// from _allocator.
		return _thread.allocator().make_new<TusJob>(_allocator, type, ++_next_id, _title_context_id, target);
	}

	// For the operations that need nothing beyond the slot list, as they yield a status and no
	// result.
	Id slot_job(JobType type, const Target& target, const int* slots, int count)
	{
		TusJob* job = make(type, target);
		if (!job)
			return NO_JOB;
		job->copy_slots(slots, count);
		return queue(job);
	}

	Id queue(TusJob* job)
	{
		_jobs.push_back(job);
		psn::queue_job(_thread, job);
		return job->id();
	}

	// The type must match too: a completed GET has null statuses and a completed GET_INFO null
	// variables, so the wrong getter would hand out a null array with a count. WARNING counts as
	// no result; only status() tells it from ERROR.
	bool has(Id id, JobType type)
	{
		TusJob* job = find(id);
		return job && job->type() == type && job->status() == Status::COMPLETED;
	}

	TusJob* find(Id id) { return psn::find_job(_jobs, id); }

	TraceAllocator _allocator;
	Id _next_id;
	CommandThread _thread;
	Array<TusJob*> _jobs;
	int _title_context_id;
};

}  // namespace tus_manager_internal

using namespace tus_manager_internal;

void setup_tus(Allocator& a, ThreadManager& tm)
{
	// Loaded before the manager exists, since making a job already calls the library. On failure
	// tus_manager stays null.
	if (!psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(TUS_MODULE)))
		return;
	KV_ASSERT(tus_manager == nullptr, "tus_manager == nullptr");
	tus_manager = a.make_new<TusManager>(tm);
}

void shutdown_tus(Allocator& a)
{
	KV_ASSERT(tus_manager != nullptr, "tus_manager != nullptr");
	// The destructor finishes queued jobs and deletes the title context through the library, so
	// the module must still be loaded here.
	a.make_delete(tus_manager);
	tus_manager = nullptr;
	platform::system::unload_module(TUS_MODULE);
}

}  // namespace kelvaron
