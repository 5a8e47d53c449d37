#include "ps4/ps4_psn/psn/np_check_manager.h"

#include "foundation/collection/hash_map.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/command_thread.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/command_queue.h"
#include "ps4/ps4_psn/psn/globals.h"

#include <cstring>

namespace kelvaron {

INpCheckManager* np_check_manager = nullptr;

namespace np_check_manager_internal {

constexpr uint16_t NP_MODULE = 157;
constexpr unsigned QUEUE_SIZE = 16;

using platform::np::OnlineId;
using platform::np_auth::AuthorizationCode;

struct Job {
	INpCheckManager::Id id;
	INpCheckManager::JobType::Enum type;
	OnlineId online_id;
	// Taken when the job is made: the command thread reads no globals.
	platform::np::ClientId client_id;
};

struct JobStatus {
	INpCheckManager::Status::Enum status = INpCheckManager::Status::STARTED;
	bool result = false;
	int error_code = 0;
	INpCheckManager::ParentalControlInfo parental_control_info_result;
	AuthorizationCode auth_code_result{};
	int auth_code_issuer = 0;
};

class NpCheckManager;

class CommandJob : public CommandThreadJob {
public:
	CommandJob(NpCheckManager& manager, const Job& job) : _manager(manager), _job(job) {}
	void thread_execute() override;
	bool main_collect() override;

private:
	void check_availability();
	void parental_control_info();
	void auth_code();
	void fail(int code)
	{
		_status = INpCheckManager::Status::ERROR;
		_error_code = code;
	}

	NpCheckManager& _manager;
	Job _job;
	INpCheckManager::Status::Enum _status = INpCheckManager::Status::UNKNOWN;
	bool _result = false;
	int _error_code = 0;
	INpCheckManager::ParentalControlInfo _parental_control_info_result;
	AuthorizationCode _auth_code_result{};
	int _auth_code_issuer = 0;
};

class NpCheckManager : public INpCheckManager {
public:
	explicit NpCheckManager(ThreadManager& thread_manager)
	    : _allocator("np_check_manager", memory_globals::default_allocator(), true), _next_id(0),
	      _thread(_allocator, thread_manager, QUEUE_SIZE, "NpCheckManager"), _status(_allocator)
	{
		psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(NP_MODULE));
	}

	~NpCheckManager() override
	{
		_thread.stop_thread();
		psn::check_error("sceSysmoduleUnloadModule", platform::system::unload_module(NP_MODULE));
		for (auto& entry : _status)
			_allocator.make_delete(entry.second);
	}

	Id check_availability(const OnlineId& online_id) override
	{
		return start_job(online_id, JobType::CHECK_AVAILABILITY);
	}
	Id parental_control_info(const OnlineId& online_id) override
	{
		return start_job(online_id, JobType::PARENTAL_CONTROL_INFO);
	}
	Id get_auth_code(const OnlineId& online_id) override { return start_job(online_id, JobType::AUTH_CODE); }

	bool result(Id id) override
	{
		JobStatus* s = completed(id);
		return s && s->result;
	}
	ParentalControlInfo parental_control_info_result(Id id) override
	{
		JobStatus* s = completed(id);
		return s ? s->parental_control_info_result : ParentalControlInfo{};
	}
	const AuthorizationCode* auth_code_result(Id id) override
	{
		JobStatus* s = completed(id);
		return s ? &s->auth_code_result : nullptr;
	}
	int auth_code_issuer(Id id) override
	{
		JobStatus* s = completed(id);
		return s ? s->auth_code_issuer : 0;
	}
	int error_code(Id id) override
	{
		JobStatus* s = record(id);
		return s ? s->error_code : 0;
	}
	Status::Enum status(Id id) override
	{
		JobStatus* s = record(id);
		return s ? s->status : Status::UNKNOWN;
	}
	void free_job(Id id) override
	{
		if (JobStatus* s = record(id)) {
			_allocator.make_delete(s);
			_status.erase(id);
		}
	}
	void update() override { _thread.update(); }

	// The record of a collected job, made again when the job was freed before.
	JobStatus& collect(Id id)
	{
		JobStatus*& s = _status[id];
		if (!s)
			s = _allocator.make_new<JobStatus>();
		return *s;
	}

private:
	JobStatus* record(Id id)
	{
		JobStatus* none = nullptr;
		return _status.get(id, none);
	}

	JobStatus* completed(Id id)
	{
		KV_ASSERT(status(id) == Status::COMPLETED, "");
		return status(id) == Status::COMPLETED ? record(id) : nullptr;
	}

	Id start_job(const OnlineId& online_id, JobType::Enum type)
	{
		Job job;
		memset(&job, 0, sizeof(job));
		job.id = ++_next_id;
		job.type = type;
		job.online_id = online_id;
		job.client_id = psn::globals.client_id;

		// Records live in blocks of their own, so that an authorisation code
		// handed out stays where it is while other jobs come and go.
		JobStatus*& s = _status[job.id];
		if (s)
			_allocator.make_delete(s);
		s = _allocator.make_new<JobStatus>();

		CommandJob* command = _thread.allocator().make_new<CommandJob>(*this, job);
		psn::queue_job(_thread, command);
		return job.id;
	}

	TraceAllocator _allocator;
	Id _next_id;
	CommandThread _thread;
	HashMap<Id, JobStatus*> _status;
};

void CommandJob::thread_execute()
{
	switch (_job.type) {
	case INpCheckManager::JobType::CHECK_AVAILABILITY:
		check_availability();
		break;
	case INpCheckManager::JobType::PARENTAL_CONTROL_INFO:
		parental_control_info();
		break;
	case INpCheckManager::JobType::AUTH_CODE:
		auth_code();
		break;
	}
}

void CommandJob::check_availability()
{
	int request = platform::np::create_request();
	if (request < 0)
		return fail(request);
	int r = platform::np::check_np_availability(request, &_job.online_id, nullptr);
	if (r >= 0) {
		_result = true;
		_status = INpCheckManager::Status::COMPLETED;
	} else {
		fail(r);
	}
	platform::np::delete_request(request);
}

void CommandJob::parental_control_info()
{
	int request = platform::np::create_request();
	if (request < 0)
		return fail(request);
	int8_t age = 0;
	platform::np::ParentalControlInfo info{};
	int r = platform::np::get_parental_control_info(request, &_job.online_id, &age, &info);
	if (r >= 0) {
		_parental_control_info_result.age = age;
		_parental_control_info_result.chat_restriction = info.chat_restriction;
		_parental_control_info_result.ugc_restriction = info.ugc_restriction;
		_status = INpCheckManager::Status::COMPLETED;
	} else {
		fail(r);
	}
	platform::np::delete_request(request);
}

void CommandJob::auth_code()
{
	int request = platform::np_auth::create_request();
	if (request < 0)
		return fail(request);
	platform::np_auth::GetAuthorizationCodeParameter parameter;
	memset(&parameter, 0, sizeof(parameter));
	parameter.size = sizeof(parameter);
	parameter.online_id = &_job.online_id;
	parameter.client_id = &_job.client_id;
	parameter.scope = "psn:s2s";
	int r = platform::np_auth::get_authorization_code(request, &parameter, &_auth_code_result, &_auth_code_issuer);
	if (r < 0)
		fail(r);
	else
		_status = INpCheckManager::Status::COMPLETED;
	platform::np_auth::delete_request(request);
}

bool CommandJob::main_collect()
{
	JobStatus& s = _manager.collect(_job.id);
	s.status = _status;
	s.result = _result;
	s.error_code = _error_code;
	s.parental_control_info_result = _parental_control_info_result;
	s.auth_code_result = _auth_code_result;
	s.auth_code_issuer = _auth_code_issuer;
	return true;
}

}  // namespace np_check_manager_internal

using namespace np_check_manager_internal;

void setup_np_check(Allocator& allocator, ThreadManager& thread_manager)
{
	KV_ASSERT(np_check_manager == nullptr, "");
	np_check_manager = allocator.make_new<NpCheckManager>(thread_manager);
}

void shutdown_np_check(Allocator& allocator)
{
	KV_ASSERT(np_check_manager != nullptr, "");
	allocator.make_delete(np_check_manager);
	np_check_manager = nullptr;
}

}  // namespace kelvaron
