#pragma once
// Account checks of the online service, run as jobs on a command thread of
// their own: whether a player may use the service, the player's parental
// controls, and an authorisation code for the title's server. The main thread
// starts a job, polls its status by id in later frames, reads the result and
// frees the job.

#include "platform/np/np.h"
#include "platform/np_auth/np_auth.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ThreadManager;

class INpCheckManager {
public:
	using Id = unsigned;

	struct JobType {
		enum Enum { CHECK_AVAILABILITY = 1, PARENTAL_CONTROL_INFO = 2, AUTH_CODE = 3 };
	};
	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3 };
	};
	struct ParentalControlInfo {
		int8_t age = 0;
		bool chat_restriction = false;
		bool ugc_restriction = false;
	};

	virtual ~INpCheckManager() {}
	virtual Id check_availability(const platform::np::OnlineId& online_id) = 0;
	virtual Id parental_control_info(const platform::np::OnlineId& online_id) = 0;
	virtual Id get_auth_code(const platform::np::OnlineId& online_id) = 0;
	// The result readers want a COMPLETED job.
	virtual bool result(Id id) = 0;
	virtual ParentalControlInfo parental_control_info_result(Id id) = 0;
	// Valid until free_job(id).
	virtual const platform::np_auth::AuthorizationCode* auth_code_result(Id id) = 0;
	virtual int auth_code_issuer(Id id) = 0;
	// 0 for an id without a record.
	virtual int error_code(Id id) = 0;
	// UNKNOWN for an id without a record.
	virtual Status::Enum status(Id id) = 0;
	virtual void free_job(Id id) = 0;
	// Collects the jobs that finished; once a frame.
	virtual void update() = 0;
};

extern INpCheckManager* np_check_manager;

void setup_np_check(Allocator& allocator, ThreadManager& thread_manager);
void shutdown_np_check(Allocator& allocator);

}  // namespace kelvaron
