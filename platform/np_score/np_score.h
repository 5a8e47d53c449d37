#pragma once
// Stand-in for the console's score ranking library: title contexts per
// player, requests that record a score on a board or read its ranking, run
// asynchronously and polled until they finish.
//
// Here a board is a file under a root the program chooses (by default the
// user's data directory): <root>/<service label>/<board>, one record per
// player holding the player's best score, ranked from the highest. A request
// does its work when it starts; a test may hold requests running. Calls may
// come from any thread.

#include "platform/np/np.h"

#include <cstddef>
#include <cstdint>

namespace platform::np_score {

using BoardId = uint32_t;
using ScoreValue = int64_t;
using PcId = int32_t;
using RankNumber = uint32_t;
using Tick = uint64_t;

constexpr unsigned COMMENT_MAXLEN = 63;
constexpr unsigned GAMEINFO_MAXSIZE = 189;
// The most entries one ranking request returns.
constexpr unsigned MAX_RANGE = 100;
constexpr unsigned MAX_NP_ID = 101;

constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80550702u);
constexpr int ERROR_OUT_OF_MEMORY = static_cast<int>(0x80550703u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80550704u);
constexpr int ERROR_TOO_MANY_OBJECTS = static_cast<int>(0x80550706u);
constexpr int ERROR_ABORTED = static_cast<int>(0x80550707u);
constexpr int ERROR_BAD_RESPONSE = static_cast<int>(0x80550708u);
constexpr int ERROR_INVALID_ID = static_cast<int>(0x8055070Eu);
constexpr int ERROR_INSUFFICIENT_ARGUMENT = static_cast<int>(0x8055070Cu);
constexpr int ERROR_REQUEST_BEFORE_END = static_cast<int>(0x80550717u);
constexpr int ERROR_TOO_MANY_NPID = static_cast<int>(0x80550719u);
constexpr int SERVER_ERROR_NOT_BEST_SCORE = static_cast<int>(0x80550815u);

struct Comment {
	char utf8_comment[COMMENT_MAXLEN + 1];
};

struct GameInfo {
	size_t info_size;
	uint8_t data[GAMEINFO_MAXSIZE];
	uint8_t pad[3];
};

struct RankData {
	np::NpId np_id;
	uint8_t reserved[4];
	PcId pc_id;
	RankNumber serial_rank;
	RankNumber rank;
	RankNumber highest_rank;
	int32_t has_game_data;
	uint8_t pad0[4];
	ScoreValue score_value;
	Tick record_date;
	uint8_t reserved2[48];
};

struct PlayerRankData {
	int32_t has_data;
	uint8_t pad0[4];
	RankData rank_data;
};

struct NpIdPcId {
	np::NpId np_id;
	PcId pc_id;
	uint8_t pad[4];
};

static_assert(sizeof(Comment) == 64 && sizeof(GameInfo) == 200 && sizeof(RankData) == 128 &&
              sizeof(PlayerRankData) == 136 && sizeof(NpIdPcId) == 44, "the console's record sizes");

// A context id (1 and up) or an error.
int create_np_title_ctx(uint32_t service_label, const np::NpId* self);
int delete_np_title_ctx(int32_t ctx);
// A request id (1 and up) or an error.
int create_request(int32_t ctx);
int delete_request(int32_t request);
// Keeps the better of this score and the player's last on the board.
int record_score_async(int32_t request, BoardId board, ScoreValue score, const Comment* comment,
                       const GameInfo* info, RankNumber* tmp_rank, const Tick* compare_date, void* option);
// Ranks start at 1; the arrays hold `n` entries, their sizes in bytes given.
int get_ranking_by_range_async(int32_t request, BoardId board, RankNumber start, RankData* rank_array,
                               size_t rank_array_size, Comment* comment_array, size_t comment_array_size,
                               GameInfo* info_array, size_t info_array_size, size_t n, Tick* last_sort_date,
                               RankNumber* total_record, void* option);
// The players' entries in the order asked; a player without a score has has_data 0.
int get_ranking_by_np_id_pc_id_async(int32_t request, BoardId board, const NpIdPcId* ids, size_t ids_size,
                                     PlayerRankData* rank_array, size_t rank_array_size, Comment* comment_array,
                                     size_t comment_array_size, GameInfo* info_array, size_t info_array_size,
                                     size_t n, Tick* last_sort_date, RankNumber* total_record, void* option);
// 0 when the request finished (result: the entries returned, or an error), 1 while it runs.
int poll_async(int32_t request, int32_t* result);
// Blocks until the request finished: then as poll_async.
int wait_async(int32_t request, int32_t* result);

// Where the boards are kept; an empty or null root goes back to the default.
void set_root(const char* root);

// Test hooks.
// Held requests keep running until released.
void hold_requests(bool hold);
unsigned open_contexts();
unsigned open_requests();
// The next call whose name equals `call` ("create_np_title_ctx", "create_request",
// "record_score_async", "get_ranking_by_range_async", "get_ranking_by_np_id_pc_id_async",
// "delete_request") returns `code`; "result" makes the next request finish with it.
void inject_failure(const char* call, int code);
// Forgets contexts, requests and injected failures; the boards on disk stay.
void reset();

}  // namespace platform::np_score
