/*
 * Keeps score boards as files of raw records and answers ranking requests from them. A caller
 * creates a context, then a request on it, and starts that request once with a record or ranking
 * call, which reads the board file, does its work and stores a result in the request's slot;
 * poll_async or wait_async hands that result out. Errors in the arguments or ids come back from
 * the starting call itself, while trouble with the board file becomes the request's result. One
 * mutex covers the slots, the root and the file work, so the read, change and write of a board
 * cannot interleave between threads of this process.
 */
#include "platform/np_score/np_score.h"

#include "platform/fault/injected_failure.h"
#include "platform/kernel/local_data.h"
#include "platform/kernel/system_allocator.h"
#include "platform/np/title_contexts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::np_score {

namespace np_score_internal {

constexpr unsigned CONTEXT_MAX = 32;
constexpr unsigned REQUEST_MAX = 64;
// More records than a board file may hold: a larger file is not one of ours.
constexpr size_t BOARD_RECORDS_MAX = 1u << 16;

// Written to the board file byte for byte, so changing a field's size or place makes existing
// files unreadable or misread.
struct Record {
	np::NpId np_id;
	PcId pc_id;
	uint8_t pad[4];
	ScoreValue score;
	Tick record_date;
	Comment comment;
	GameInfo info;
	int32_t has_game_data;
	uint8_t pad2[4];
};

// started also means finished: the work ends and result is set before the starting call lets go of
// _lock.
struct RequestSlot {
	bool used = false;
	int32_t ctx = 0;
	bool started = false;
	int32_t result = 0;
};

std::mutex _lock;
fault::InjectedFailure _failures;
SystemString _root;
// Declared after _lock and _failures because it is constructed from them, and objects in one file
// are constructed in order of declaration. Its methods ending in _locked are called with _lock
// held, the others without it.
np::TitleContexts<RequestSlot, CONTEXT_MAX, REQUEST_MAX> _titles(_lock, _failures, ERROR_INVALID_ARGUMENT,
                                                                 ERROR_TOO_MANY_OBJECTS, ERROR_INVALID_ID);
bool _hold = false;

SystemString board_path_locked(uint32_t service_label, BoardId board)
{
	// The longest tail, two ten-digit numbers with their slashes, takes 22 characters and the
	// terminator.
	char tail[32];
	snprintf(tail, sizeof(tail), "/%u/%u", service_label, board);
	return (_root.empty() ? default_local_data_directory("score") : _root) + tail;
}

bool same_player(const np::NpId& a, const np::NpId& b)
{
	// The handle alone decides; pc_id and the rest of the NpId play no part. The size limit covers
	// a handle that fills its array with no terminator.
	return strncmp(a.handle.data, b.handle.data, sizeof(a.handle.data)) == 0;
}

// The board's records, best first; false when its file is not one of ours.
bool read_board_locked(const SystemString& path, SystemVector<Record>& out)
{
	out.clear();
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	// A board nobody has scored on has no file yet: that is success with no records. Other open
	// errors are failures, so that a board that could not be read is not taken for an empty one
	// and overwritten.
	if (fd < 0)
		return errno == ENOENT;
	struct stat st;
	// The size is checked before the resize, so an oversized file cannot cause a huge allocation,
	// and a partial record at the end refuses the whole file.
	bool ok = ::fstat(fd, &st) == 0 && st.st_size % sizeof(Record) == 0 &&
	          static_cast<size_t>(st.st_size) / sizeof(Record) <= BOARD_RECORDS_MAX;
	if (ok) {
		out.resize(static_cast<size_t>(st.st_size) / sizeof(Record));
		size_t want = out.size() * sizeof(Record);
		ok = want == 0 || ::read(fd, out.data(), want) == static_cast<ssize_t>(want);
	}
	::close(fd);
	if (!ok) {
		out.clear();
		return false;
	}
	for (Record& r : out) {
		// The file's contents are not taken on trust: comments get their terminator and info_size
		// is held to the data array, since both are copied out to callers.
		r.comment.utf8_comment[COMMENT_MAXLEN] = 0;
		if (r.info.info_size > GAMEINFO_MAXSIZE)
			r.info.info_size = GAMEINFO_MAXSIZE;
	}
	// Best first, equal scores in file order. std::stable_sort would take its
	// buffer from the global new, which is the engine's.
	SystemVector<uint32_t> order(out.size());
	for (uint32_t i = 0; i < order.size(); ++i)
		order[i] = i;
	// Sorts indices and breaks ties by index, which gives a stable order: scores 50, 90, 50 become
	// indices 1, 0, 2. record_score_async puts a new score behind the equal ones already there, so
	// among equals the earlier one ranks first.
	std::sort(order.begin(), order.end(), [&out](uint32_t a, uint32_t b) {
		return out[a].score != out[b].score ? out[a].score > out[b].score : a < b;
	});
	SystemVector<Record> sorted;
	sorted.reserve(out.size());
	for (uint32_t i : order)
		sorted.push_back(out[i]);
	out.swap(sorted);
	return true;
}

bool write_board_locked(const SystemString& path, const SystemVector<Record>& records)
{
	return replace_local_data_file(path, records.data(), records.size() * sizeof(Record));
}

// The request that may start now, with its context; null (and the error in r)
// when it may not.
RequestSlot* start_locked(int32_t request, const np::TitleContext*& ctx, int& r)
{
	RequestSlot* q = _titles.find_request_locked(request);
	if (!q) {
		r = ERROR_INVALID_ID;
		return nullptr;
	}
	// A request starts once, even after it has finished; another operation needs a new request.
	// This only checks, and finish_locked sets the mark, so both must happen under one hold of
	// _lock.
	if (q->started) {
		r = ERROR_REQUEST_BEFORE_END;
		return nullptr;
	}
	ctx = &_titles.context_of(*q);
	r = 0;
	return q;
}

void finish_locked(RequestSlot& q, int32_t result)
{
	q.started = true;
	// An injected result replaces the real one after the work is done, so a score already written
	// stays on the board.
	int injected = _failures.take("result");
	q.result = injected ? injected : result;
}

void fill_rank(const Record& r, RankNumber rank, RankData& out)
{
	// Clears the reserved bytes too, as the caller's array may hold anything.
	memset(&out, 0, sizeof(out));
	out.np_id = r.np_id;
	out.pc_id = r.pc_id;
	out.serial_rank = rank;
	out.rank = rank;
	out.highest_rank = rank;
	out.has_game_data = r.has_game_data;
	out.score_value = r.score;
	out.record_date = r.record_date;
}

Tick now_tick()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	// Microseconds since the Unix epoch: 1 s and 500000000 ns give 1500000. The cast comes first
	// so that the product is computed in 64 bits.
	return static_cast<Tick>(ts.tv_sec) * 1000000u + static_cast<Tick>(ts.tv_nsec / 1000);
}

// Starts a ranking request: `fill` writes the entries from the board's
// records and answers how many it wrote.
template <class F>
int read_ranking(int32_t request, BoardId board, Tick* last_sort_date, RankNumber* total_record, F fill)
{
	std::lock_guard<std::mutex> hold(_lock);
	const np::TitleContext* ctx = nullptr;
	int r = 0;
	RequestSlot* q = start_locked(request, ctx, r);
	if (!q)
		return r;
	SystemVector<Record> records;
	// The request did start, so the call returns 0 and the caller learns of the bad board from the
	// request's result.
	if (!read_board_locked(board_path_locked(ctx->service_label, board), records)) {
		finish_locked(*q, ERROR_BAD_RESPONSE);
		return 0;
	}
	// fill runs under _lock and writes straight into the caller's arrays, which are therefore
	// complete when the starting call returns.
	size_t count = fill(records);
	if (last_sort_date)
		*last_sort_date = now_tick();
	if (total_record)
		*total_record = static_cast<RankNumber>(records.size());
	finish_locked(*q, static_cast<int32_t>(count));
	return 0;
}

}  // namespace np_score_internal

using namespace np_score_internal;

int create_np_title_ctx(uint32_t service_label, const np::NpId* self)
{
	return _titles.create_np_title_ctx(service_label, self);
}

int delete_np_title_ctx(int32_t ctx) { return _titles.delete_np_title_ctx(ctx); }

int create_request(int32_t ctx) { return _titles.create_request(ctx); }

int delete_request(int32_t request)
{
	if (int r = _failures.take("delete_request"))
		return r;
	std::lock_guard<std::mutex> hold(_lock);
	return _titles.delete_request_locked(request);
}

int record_score_async(int32_t request, BoardId board, ScoreValue score, const Comment* comment,
                       const GameInfo* info, RankNumber* tmp_rank, const Tick*, void*)
{
	if (int r = _failures.take("record_score_async"))
		return r;
	// Refused before the request is touched, so the same request can still be started with valid
	// arguments.
	if (info && info->info_size > GAMEINFO_MAXSIZE)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	const np::TitleContext* ctx = nullptr;
	int r = 0;
	RequestSlot* q = start_locked(request, ctx, r);
	if (!q)
		return r;
	SystemString path = board_path_locked(ctx->service_label, board);
	SystemVector<Record> records;
	if (!read_board_locked(path, records)) {
		finish_locked(*q, ERROR_BAD_RESPONSE);
		return 0;
	}
	// Zeroed first, so that fields not set below reach the file as zeros.
	Record rec{};
	rec.np_id = ctx->self;
	rec.score = score;
	rec.record_date = now_tick();
	if (comment) {
		memcpy(rec.comment.utf8_comment, comment->utf8_comment, COMMENT_MAXLEN);
		rec.comment.utf8_comment[COMMENT_MAXLEN] = 0;
	}
	if (info && info->info_size) {
		rec.info.info_size = info->info_size;
		memcpy(rec.info.data, info->data, info->info_size);
		rec.has_game_data = 1;
	}
	auto old = std::find_if(records.begin(), records.end(), [&](const Record& x) { return same_player(x.np_id, rec.np_id); });
	int32_t result = 0;
	// An equal score does not replace the old one: 100 against a stored 100 gives
	// SERVER_ERROR_NOT_BEST_SCORE, and the file, with its date and comment, stays as it was.
	if (old != records.end() && old->score >= score) {
		result = SERVER_ERROR_NOT_BEST_SCORE;
	} else {
		if (old != records.end())
			*old = rec;
		else
			records.push_back(rec);
		if (!write_board_locked(path, records))
			result = ERROR_ABORTED;
	}
	if (tmp_rank) {
		// The new score is among the records but not above itself: 50 on a board that now holds
		// 90, 70 and 50 gets rank 3.
		RankNumber rank = 1;
		for (const Record& x : records)
			if (x.score > score)
				++rank;
		*tmp_rank = rank;
	}
	finish_locked(*q, result);
	return 0;
}

int get_ranking_by_range_async(int32_t request, BoardId board, RankNumber start, RankData* rank_array,
                               size_t rank_array_size, Comment* comment_array, size_t comment_array_size,
                               GameInfo* info_array, size_t info_array_size, size_t n, Tick* last_sort_date,
                               RankNumber* total_record, void*)
{
	if (int r = _failures.take("get_ranking_by_range_async"))
		return r;
	// start is unsigned, so a 0 let through would wrap in start - 1 below. Sizes are in bytes: n =
	// 10 needs a rank_array_size of at least 1280. The comment and info arrays may be null.
	if (!rank_array || start < 1 || n == 0 || n > MAX_RANGE || rank_array_size < n * sizeof(RankData) ||
	    (comment_array && comment_array_size < n * sizeof(Comment)) ||
	    (info_array && info_array_size < n * sizeof(GameInfo)))
		return ERROR_INVALID_ARGUMENT;
	return read_ranking(request, board, last_sort_date, total_record, [&](const SystemVector<Record>& records) {
		size_t count = 0;
		// With five records, start = 3 and n = 2 give indices 2 and 3, ranks 3 and 4, and a count
		// of 2. A start past the last record gives 0 entries, not an error.
		for (size_t i = start - 1; i < records.size() && count < n; ++i, ++count) {
			fill_rank(records[i], static_cast<RankNumber>(i + 1), rank_array[count]);
			if (comment_array)
				comment_array[count] = records[i].comment;
			if (info_array)
				info_array[count] = records[i].info;
		}
		return count;
	});
}

int get_ranking_by_np_id_pc_id_async(int32_t request, BoardId board, const NpIdPcId* ids, size_t ids_size,
                                     PlayerRankData* rank_array, size_t rank_array_size, Comment* comment_array,
                                     size_t comment_array_size, GameInfo* info_array, size_t info_array_size,
                                     size_t n, Tick* last_sort_date, RankNumber* total_record, void*)
{
	if (int r = _failures.take("get_ranking_by_np_id_pc_id_async"))
		return r;
	if (n > MAX_NP_ID)
		return ERROR_TOO_MANY_NPID;
	if (!ids || !rank_array || n == 0 || ids_size < n * sizeof(NpIdPcId) ||
	    rank_array_size < n * sizeof(PlayerRankData) || (comment_array && comment_array_size < n * sizeof(Comment)) ||
	    (info_array && info_array_size < n * sizeof(GameInfo)))
		return ERROR_INVALID_ARGUMENT;
	return read_ranking(request, board, last_sort_date, total_record, [&](const SystemVector<Record>& records) {
		for (size_t i = 0; i < n; ++i) {
			// Each entry is cleared before the search, so a player without a record is left with
			// has_data 0 and no stale data.
			memset(&rank_array[i], 0, sizeof(rank_array[i]));
			if (comment_array)
				memset(&comment_array[i], 0, sizeof(Comment));
			if (info_array)
				memset(&info_array[i], 0, sizeof(GameInfo));
			for (size_t j = 0; j < records.size(); ++j) {
				if (!same_player(records[j].np_id, ids[i].np_id))
					continue;
				rank_array[i].has_data = 1;
				fill_rank(records[j], static_cast<RankNumber>(j + 1), rank_array[i].rank_data);
				if (comment_array)
					comment_array[i] = records[j].comment;
				if (info_array)
					info_array[i] = records[j].info;
				// A board holds one record per player, so the first match is the only one.
				break;
			}
		}
		// The result is the number of players asked for, found or not; has_data tells which were
		// found.
		return n;
	});
}

int poll_async(int32_t request, int32_t* result)
{
	if (!result)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	RequestSlot* q = _titles.find_request_locked(request);
	if (!q)
		return ERROR_INVALID_ID;
	// A request that was never started also reads as running. _hold delays only this answer: the
	// work and any file change are already done.
	if (!q->started || _hold)
		return 1;
	*result = q->result;
	return 0;
}

int wait_async(int32_t request, int32_t* result)
{
	if (!result)
		return ERROR_INVALID_ARGUMENT;
	std::lock_guard<std::mutex> hold(_lock);
	// There is nothing to block on, since a started request already has its result. One that never
	// started gives ERROR_ABORTED in result while the call itself returns 0.
	RequestSlot* q = _titles.find_request_locked(request);
	if (!q)
		return ERROR_INVALID_ID;
	*result = q->started ? q->result : ERROR_ABORTED;
	return 0;
}

void set_root(const char* root)
{
	std::lock_guard<std::mutex> hold(_lock);
	_root = root ? root : "";
}

void hold_requests(bool h)
{
	std::lock_guard<std::mutex> hold(_lock);
	_hold = h;
}

unsigned open_contexts() { return _titles.open_contexts(); }

unsigned open_requests() { return _titles.open_requests(); }

void inject_failure(const char* call, int code) { _failures.set(call, code); }

void reset()
{
	std::lock_guard<std::mutex> hold(_lock);
	// The root set by set_root survives a reset.
	_titles.clear_locked();
	_hold = false;
	_failures.clear();
}

}  // namespace platform::np_score
