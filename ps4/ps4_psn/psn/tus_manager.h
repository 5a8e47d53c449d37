#pragma once
// The game's per-player values and data blocks in the platform's title user
// storage, read and written as jobs on a command thread of their own. Slots
// hold signed 64-bit variables, or data blocks with a small info block, for a
// real player or a virtual user. The main thread starts a job, polls its
// status by id, reads its result and frees it.

#include "platform/np/np.h"
#include "platform/np_tus/np_tus.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class ThreadManager;

class ITusManager {
public:
	using Id = unsigned;
	// What a request answers when there is no title context to make it in.
	static constexpr Id NO_JOB = 0xFFFFFFFFu;

	struct Status {
		// WARNING: a read that found the player or the data absent; no result.
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3, WARNING = 4 };
	};

	struct Target {
		enum Type : int32_t { REAL_USER = 0, VIRTUAL_USER = 1 };
		Type type;
		union {
			platform::np::NpId np_id;
			platform::np_tus::VirtualUserId virtual_user_id;
		};
	};

	struct GetResult {
		int n;
		const platform::np_tus::SlotId* slots;
		const platform::np_tus::Variable* values;
	};

	struct GetInfoResult {
		int n;
		const platform::np_tus::SlotId* slots;
		const platform::np_tus::DataStatus* statuses;
	};

	virtual ~ITusManager() {}
	// The requests copy what they are given and answer the job's id, or NO_JOB.
	virtual Id set(Target target, const int* slots, const int64_t* values, int count) = 0;
	virtual Id get(Target target, const int* slots, int count) = 0;
	virtual Id destroy(Target target, const int* slots, int count) = 0;
	virtual bool has_get_result(Id id) = 0;
	// Only once has_get_result(id); valid until the job is freed.
	virtual GetResult get_result(Id id) = 0;
	virtual Id set_data(Target target, int slot, const void* data, unsigned size,
	                    const platform::np_tus::DataInfo& info) = 0;
	virtual Id get_data(Target target, int slot) = 0;
	virtual bool has_get_data_result(Id id) = 0;
	// Only once has_get_data_result(id): its data stays in the job until it is freed.
	virtual platform::np_tus::DataStatus get_data_result(Id id) = 0;
	virtual Id destroy_data(Target target, const int* slots, int count) = 0;
	virtual Id get_info(Target target, const int* slots, int count) = 0;
	virtual bool has_get_info_result(Id id) = 0;
	virtual GetInfoResult get_info_result(Id id) = 0;
	// UNKNOWN for an id that names no job.
	virtual Status::Enum status(Id id) = 0;
	// A job that still runs is dropped once it is done.
	virtual void free_job(Id id) = 0;
	// Collects the jobs that finished; once a frame.
	virtual void update() = 0;
};

static_assert(sizeof(ITusManager::Target) == 40, "a target is passed by value as the platform lays it out");

// Null when title user storage is not available.
extern ITusManager* tus_manager;

void setup_tus(Allocator& a, ThreadManager& tm);
void shutdown_tus(Allocator& a);

}  // namespace kelvaron
