/*
 * Runs score requests as jobs, each known by an id, on the platform's asynchronous score calls. A
 * call that starts a job gets the user's context, makes a request on it and files the job in maps
 * under one id; a ranking job also owns a single memory block into which the platform writes its
 * answer. Nothing advances by itself: polling through status() moves a job from STARTED to its end
 * state, and only then can it be freed. A job that could not start leaves no entry, so its id
 * reads as UNKNOWN.
 */
#include "ps4/ps4_psn/psn/score_manager.h"

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/np/np.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/check_error.h"
#include "ps4/ps4_psn/psn/globals.h"

#include <cstring>

namespace kelvaron {

IScoreManager* score_manager = nullptr;

namespace score_manager_internal {

namespace score = platform::np_score;

constexpr uint16_t SCORE_MODULE = 0x1E;

using Status = IScoreManager::Status;

// Which arrays make_block lays out after the header: both kinds get comments and game infos, RANGE
// adds rank data, NP_ID adds the players' ids and their rank data.
enum MakeRankingResultTypes { RANGE = 0, NP_ID = 1 };

// The block's header; the arrays follow it at the offsets it gives.
struct RankingResultInternal {
	uint32_t n;
	uint64_t last_sort_date;
	uint32_t total_count;
	uint32_t rank_array;
	uint32_t comment_array;
	uint32_t info_array;
	uint32_t np_id_pc_id_array;
	uint32_t player_rank_array;

	// Offsets count from the start of the header. No array can lie at 0, where the header itself
	// is, so 0 stands for an array this kind of block lacks and gives null.
	template <class T>
	T* at(uint32_t offset)
	{
		return offset ? reinterpret_cast<T*>(reinterpret_cast<char*>(this) + offset) : nullptr;
	}
};
// Being a multiple of 8, the size lets the first array start right behind the header, at offset
// 40.
static_assert(sizeof(RankingResultInternal) == 40, "the header the arrays follow");

// Rounds up to a multiple of 8: 40 stays 40, 41 becomes 48.
uint32_t align8(uint32_t x) { return (x + 7u) & ~7u; }

class ScoreManager : public IScoreManager {
public:
	ScoreManager()
	    : _allocator("score_manager", memory_globals::default_allocator(), true), _next_id(0), _status(_allocator),
	      _request(_allocator), _ranking_result(_allocator), _context(_allocator)
	{
	}

	~ScoreManager() override
	{
		// Running requests end first: their results are written into our blocks.
		Array<Id> ids(_allocator);
		// The ids are copied out first because free_job erases from the map this loop walks.
		for (auto& s : _status)
			ids.push_back(s.first);
		for (Id id : ids) {
			if (_status[id] == Status::STARTED) {
				int32_t result = 0;
				score::wait_async(_request[id], &result);
				// free_job refuses a job still marked STARTED, so the outcome has to be stored
				// before the call below.
				_status[id] = result < 0 ? Status::ERROR : Status::COMPLETED;
			}
			free_job(id);
		}
		// Contexts go last, once the requests made on them are deleted.
		for (auto& c : _context)
			score::delete_np_title_ctx(c.second);
	}

	Id record(int user_id, const Score& s) override
	{
		// Counted up even when the request fails, so a failed job's id is not handed to the next
		// one. The first id is 1.
		Id id = ++_next_id;
		int request = create_request(user_id);
		if (request < 0)
			return id;
		score::GameInfo info;
		bool has_info = s.game_info_len != 0;
		if (has_info) {
			KV_ASSERT_TEXT(s.game_info_len < score::GAMEINFO_MAXSIZE,
			               "score.game_info_len < SCE_NP_SCORE_GAMEINFO_MAXSIZE", "Game info is too long!");
			memset(&info, 0, sizeof(info));
			// The length is cut as well as asserted, so the copy stays inside the field if
			// execution goes on past the assert: with a limit of 189, 200 bytes become 188.
			info.info_size = s.game_info_len < score::GAMEINFO_MAXSIZE ? s.game_info_len : score::GAMEINFO_MAXSIZE - 1;
			memcpy(info.data, s.game_info, info.info_size);
		}
		score::Comment comment;
		if (s.comment) {
			KV_ASSERT_TEXT(strlen(s.comment) < score::COMMENT_MAXLEN, "strlen(score.comment) < SCE_NP_SCORE_COMMENT_MAXLEN",
			               "Comment is too long!");
			memset(&comment, 0, sizeof(comment));
			// Copies at most COMMENT_MAXLEN - 1 bytes into zeroed memory, so a cut comment still
			// ends in a zero.
			strncpy(comment.utf8_comment, s.comment, score::COMMENT_MAXLEN - 1);
		}
		int r = score::record_score_async(request, s.board, s.value, s.comment ? &comment : nullptr,
		                                  has_info ? &info : nullptr, nullptr, nullptr, nullptr);
		if (!psn::check_error("sceNpScoreRecordScoreAsync", r)) {
			psn::check_error("sceNpScoreDeleteRequest", score::delete_request(request));
			return id;
		}
		_status[id] = Status::STARTED;
		_request[id] = request;
		return id;
	}

	Id get_ranking_by_range(int user_id, unsigned board, unsigned start, unsigned n) override
	{
		Id id = ++_next_id;
		// Made before the request because the call needs the addresses of its arrays; started()
		// takes it over, or frees it on failure.
		RankingResultInternal* block = make_block(RANGE, n);
		int request = create_request(user_id);
		int r = request;
		if (request >= 0)
			r = score::get_ranking_by_range_async(
			    request, board, start, block->at<score::RankData>(block->rank_array), n * sizeof(score::RankData),
			    block->at<score::Comment>(block->comment_array), n * sizeof(score::Comment),
			    block->at<score::GameInfo>(block->info_array), n * sizeof(score::GameInfo), n, &block->last_sort_date,
			    &block->total_count, nullptr);
		return started(id, request, r, "sceNpScoreGetRankingByRangeAsync", block);
	}

	Id get_ranking_by_np_id(int user_id, unsigned board, const score::NpIdPcId* ids, unsigned n) override
	{
		Id id = ++_next_id;
		RankingResultInternal* block = make_block(NP_ID, n);
		// The request is given the block's copy of the ids, which lives as long as the job, rather
		// than the caller's array.
		if (n)
			memcpy(block->at<score::NpIdPcId>(block->np_id_pc_id_array), ids, n * sizeof(score::NpIdPcId));
		int request = create_request(user_id);
		int r = request;
		if (request >= 0)
			r = score::get_ranking_by_np_id_pc_id_async(
			    request, board, block->at<score::NpIdPcId>(block->np_id_pc_id_array), n * sizeof(score::NpIdPcId),
			    block->at<score::PlayerRankData>(block->player_rank_array), n * sizeof(score::PlayerRankData),
			    block->at<score::Comment>(block->comment_array), n * sizeof(score::Comment),
			    block->at<score::GameInfo>(block->info_array), n * sizeof(score::GameInfo), n, &block->last_sort_date,
			    &block->total_count, nullptr);
		return started(id, request, r, "sceNpScoreGetRankingByNpIdPcIdAsync", block);
	}

	// True from the moment a ranking job starts, not from its completion; false for a recorded
	// score.
	bool has_ranking_result(Id id) override { return _ranking_result.has(id); }

	RankingResult ranking_result(Id id) override
	{
		KV_ASSERT(has_ranking_result(id), "");
		if (!has_ranking_result(id))
			return RankingResult{0, 0, 0, nullptr, nullptr, nullptr, nullptr};
		RankingResultInternal* b = _ranking_result[id];
		// The pointers lead into the job's block, so free_job ends their use. The array of the
		// other ranking kind comes out null.
		return RankingResult{b->n,
		                     b->last_sort_date,
		                     b->total_count,
		                     b->at<score::RankData>(b->rank_array),
		                     b->at<score::PlayerRankData>(b->player_rank_array),
		                     b->at<score::Comment>(b->comment_array),
		                     b->at<score::GameInfo>(b->info_array)};
	}

	Status::Enum status(Id id) override
	{
		if (!_status.has(id))
			return Status::UNKNOWN;
		Status::Enum& s = _status[id];
		if (s == Status::STARTED) {
			int32_t result = 0;
			// Zero means the request has ended and `result` holds its outcome; on anything else
			// the job stays STARTED.
			if (score::poll_async(_request[id], &result) == 0) {
				s = result < 0 ? Status::ERROR : Status::COMPLETED;
				if (_ranking_result.has(id) && result >= 0) {
					// The platform says how many entries it wrote; never more than the block holds.
					RankingResultInternal* b = _ranking_result[id];
					// Asked for 10 entries, a result of 3 makes n 3, while 12 would leave it at
					// 10. After an error n remains the number asked for.
					b->n = static_cast<uint32_t>(result) < b->n ? static_cast<uint32_t>(result) : b->n;
				}
			}
		}
		return s;
	}

	void free_job(Id id) override
	{
		if (_status.has(id)) {
			Status::Enum s = _status[id];
			KV_ASSERT_TEXT(s == Status::COMPLETED || s == Status::ERROR,
			               "status == Status::COMPLETED || status == Status::ERROR", "");
			// The platform still writes into a running request's block.
			if (s != Status::COMPLETED && s != Status::ERROR)
				return;
			psn::check_error("sceNpScoreDeleteRequest", score::delete_request(_request[id]));
			_status.erase(id);
			_request.erase(id);
		}
		// Reached only when no request can still write into the block. An unknown id falls through
		// both tests and changes nothing.
		if (_ranking_result.has(id)) {
			_allocator.deallocate(_ranking_result[id]);
			_ranking_result.erase(id);
		}
	}

private:
	// One context per user, made on first use and kept until destruction. Failures are not stored,
	// so the user's next request tries again.
	int context(int user_id)
	{
		if (_context.has(user_id))
			return _context[user_id];
		platform::np::NpId np_id;
		memset(&np_id, 0, sizeof(np_id));
		if (!psn::check_error("sceNpGetNpId", platform::np::get_np_id(user_id, &np_id)))
			return -1;
		int ctx = score::create_np_title_ctx(psn::globals.service_label, &np_id);
		if (!psn::check_error("sceNpScoreCreateNpTitleCtx", ctx))
			return -1;
		_context[user_id] = ctx;
		return ctx;
	}

	// A request id, or a negative value when none could be made.
	int create_request(int user_id)
	{
		int ctx = context(user_id);
		if (ctx < 0)
			return -1;
		int request = score::create_request(ctx);
		psn::check_error("sceNpScoreCreateRequest", request);
		return request;
	}

	// Lays out header and arrays in one allocation, each array starting on a multiple of 8. Only
	// the header is zeroed; the arrays hold nothing meaningful until filled. With k = 0 every
	// array in use gets offset 40 and the block is the bare header.
	RankingResultInternal* make_block(MakeRankingResultTypes type, uint32_t k)
	{
		uint32_t comments = align8(sizeof(RankingResultInternal));
		uint32_t info = align8(comments + k * sizeof(score::Comment));
		uint32_t rank = 0, ids = 0, player_rank = 0, end = 0;
		switch (type) {
		case RANGE:
			rank = align8(info + k * sizeof(score::GameInfo));
			end = rank + k * sizeof(score::RankData);
			break;
		case NP_ID:
			ids = align8(info + k * sizeof(score::GameInfo));
			player_rank = align8(ids + k * sizeof(score::NpIdPcId));
			end = player_rank + k * sizeof(score::PlayerRankData);
			break;
		default: KV_ERROR("Bad type");
		}
		auto* b = static_cast<RankingResultInternal*>(_allocator.allocate(end, 8));
		memset(b, 0, sizeof(*b));
		b->n = k;
		b->comment_array = comments;
		b->info_array = info;
		b->rank_array = rank;
		b->np_id_pc_id_array = ids;
		b->player_rank_array = player_rank;
		return b;
	}

	// Records a started request, or leaves nothing behind for one that failed.
	Id started(Id id, int request, int r, const char* call, RankingResultInternal* block)
	{
		// A negative request was already logged by create_request, so the test stops there without
		// logging it twice.
		if (request < 0 || !psn::check_error(call, r)) {
			if (request >= 0)
				psn::check_error("sceNpScoreDeleteRequest", score::delete_request(request));
			_allocator.deallocate(block);
			return id;
		}
		_status[id] = Status::STARTED;
		_request[id] = request;
		_ranking_result[id] = block;
		return id;
	}

	TraceAllocator _allocator;
	Id _next_id;
	// Holds started jobs until they are freed; _request has the same ids, and _ranking_result
	// those of them that are rankings.
	HashMap<Id, Status::Enum> _status;
	HashMap<Id, int> _request;
	// Pointers, so a block keeps its address when the map changes while the platform writes into
	// it.
	HashMap<Id, RankingResultInternal*> _ranking_result;
	HashMap<int, int> _context;
};

}  // namespace score_manager_internal

using namespace score_manager_internal;

// If the module does not load, score_manager stays null.
void setup_score(Allocator& a)
{
	if (!psn::check_error("sceSysmoduleLoadModule", platform::system::load_module(SCORE_MODULE)))
		return;
	KV_ASSERT(score_manager == nullptr, "");
	score_manager = a.make_new<ScoreManager>();
}

void shutdown_score(Allocator& a)
{
	KV_ASSERT(score_manager != nullptr, "");
	// Must come before the module is unloaded, since the destructor still waits for requests and
	// deletes contexts through it.
	a.make_delete(score_manager);
	score_manager = nullptr;
	platform::system::unload_module(SCORE_MODULE);
}

}  // namespace kelvaron
