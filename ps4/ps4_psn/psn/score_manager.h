#pragma once
// Score ranking: a user's score recorded on a board, and rankings read by a
// range of ranks or for given players. No command thread: the platform runs
// the requests, and a job moves on only when its status is asked for.

#include "platform/np_score/np_score.h"

#include <cstdint>

namespace kelvaron {

class Allocator;

class IScoreManager {
public:
	using Id = unsigned;

	struct Status {
		enum Enum { UNKNOWN = 0, STARTED = 1, COMPLETED = 2, ERROR = 3 };
	};
	struct Score {
		uint32_t board;
		int64_t value;
		// Shorter than 63 bytes, or null.
		const char* comment;
		// Fewer than 189 bytes; 0 for none.
		uint32_t game_info_len;
		const void* game_info;
	};
	// Arrays of the job's, valid until it is freed; rank_data for a range,
	// player_rank_data for players.
	struct RankingResult {
		uint32_t n;
		uint64_t last_sort_date;
		uint32_t total_count;
		const platform::np_score::RankData* rank_data;
		const platform::np_score::PlayerRankData* player_rank_data;
		const platform::np_score::Comment* comments;
		const platform::np_score::GameInfo* info;
	};

	virtual ~IScoreManager() {}
	// A job whose request could not start is UNKNOWN at once.
	virtual Id record(int user_id, const Score& score) = 0;
	virtual Id get_ranking_by_range(int user_id, unsigned board, unsigned start, unsigned n) = 0;
	virtual Id get_ranking_by_np_id(int user_id, unsigned board, const platform::np_score::NpIdPcId* ids,
	                                unsigned n) = 0;
	virtual bool has_ranking_result(Id id) = 0;
	// Once COMPLETED.
	virtual RankingResult ranking_result(Id id) = 0;
	// Polls a running request.
	virtual Status::Enum status(Id id) = 0;
	// Only a finished job.
	virtual void free_job(Id id) = 0;
};

// Null when score ranking is not available.
extern IScoreManager* score_manager;

void setup_score(Allocator& a);
void shutdown_score(Allocator& a);

}  // namespace kelvaron
