#pragma once
// The game's trophies, unlocked and queried per signed-in user as jobs on a
// command thread of their own. A user needs a trophy context first: the
// manager makes and registers one on request and keeps one per user. The main
// thread starts a job, polls its status by id, reads its result and frees it.

namespace kelvaron {

class Allocator;
class ThreadManager;

class ITrophyManager {
public:
	using Id = unsigned;

	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3, NONE = 4 };
	};

	virtual ~ITrophyManager() {}
	// Nothing when the user has a context already.
	virtual void create_contex(int user_id) = 0;
	virtual void remove_contex(int user_id) = 0;
	// Jobs for a user without a context end in ERROR.
	virtual Id unlock(int user_id, int trophy_id) = 0;
	virtual Id is_unlocked(int user_id, int trophy_id) = 0;
	// UNKNOWN for an id that names no unlock or query job.
	virtual Status::Enum status(Id id) = 0;
	// COMPLETED or ERROR.
	virtual bool has_result(Id id) = 0;
	// Only once has_result(id).
	virtual bool is_unlocked_result(Id id) = 0;
	// A job that still runs is dropped once it is done.
	virtual void free_job(Id id) = 0;
	// Collects the jobs that finished; once a frame.
	virtual void update() = 0;
};

// Null when trophies are not available.
extern ITrophyManager* trophy_manager;

void setup_trophy(Allocator& a, ThreadManager& tm);
void shutdown_trophy(Allocator& a);

}  // namespace kelvaron
