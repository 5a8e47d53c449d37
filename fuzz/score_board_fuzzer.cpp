// Score boards as the score ranking stand-in keeps them on disk, a file the
// player's machine holds and anyone can change: any bytes give rankings that
// fit the caller's arrays, with comments that end inside their field and game
// info no longer than its limit, or the request fails; a score recorded over
// such a board ranks there afterwards. With its first byte odd the input edits
// a board the stand-in wrote itself; the same bytes choose the requests.

#include "fuzz/fuzz_support.h"
#include "platform/np/np.h"
#include "platform/np_score/np_score.h"
#include "tools/datagen/bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sc = platform::np_score;

namespace {

constexpr uint32_t LABEL = 7;
constexpr sc::BoardId BOARD = 3;
constexpr unsigned PLAYERS = 6;

std::string root;

platform::np::NpId player(unsigned k)
{
	platform::np::NpId id{};
	snprintf(id.handle.data, sizeof(id.handle.data), "player%u", k);
	return id;
}

std::string board_path() { return root + "/" + std::to_string(LABEL) + "/" + std::to_string(BOARD); }

int32_t finished(int32_t request)
{
	int32_t result = 0;
	if (sc::poll_async(request, &result) != 0)
		abort();
	return result;
}

// Records one score for the player; the request's result.
int32_t record(unsigned who, int64_t score, const char* comment, size_t info_size)
{
	const platform::np::NpId self = player(who);
	const int ctx = sc::create_np_title_ctx(LABEL, &self);
	const int request = sc::create_request(ctx);
	sc::Comment c{};
	snprintf(c.utf8_comment, sizeof(c.utf8_comment), "%s", comment);
	sc::GameInfo info{};
	info.info_size = info_size;
	memset(info.data, 0x5a, info_size);
	sc::RankNumber rank = 0;
	int32_t result = sc::record_score_async(request, BOARD, score, &c, info_size ? &info : nullptr, &rank, nullptr,
	                                        nullptr);
	if (result == 0)
		result = finished(request);
	sc::delete_request(request);
	sc::delete_np_title_ctx(ctx);
	return result;
}

// Four players' scores, comments and game info, as the stand-in writes them.
const std::vector<uint8_t>& written_board()
{
	static const std::vector<uint8_t> board = [] {
		remove(board_path().c_str());
		record(0, 100, "first", 0);
		record(1, 250, "a comment of sixty-two characters.............................", sc::GAMEINFO_MAXSIZE);
		record(2, -5, "", 3);
		record(3, 250, "tie", 1);
		return kelvaron::fuzz::read_whole_file(board_path());
	}();
	return board;
}

void check_entries(const sc::RankData* ranks, const sc::Comment* comments, const sc::GameInfo* infos, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		if (!memchr(comments[i].utf8_comment, 0, sizeof(comments[i].utf8_comment)) ||
		    infos[i].info_size > sc::GAMEINFO_MAXSIZE)
			abort();
		if (ranks && i > 0 && ranks[i].rank <= ranks[i - 1].rank)
			abort();
	}
}

// One ranking request of n entries and the arrays it fills.
template <class Rank>
struct Ranking {
	Ranking(int ctx, size_t n) : n(n), ranks(n), comments(n), infos(n), request(sc::create_request(ctx)) {}
	~Ranking() { sc::delete_request(request); }
	size_t n;
	std::vector<Rank> ranks;
	std::vector<sc::Comment> comments;
	std::vector<sc::GameInfo> infos;
	int request;
	sc::Tick sorted = 0;
	sc::RankNumber total = 0;
};

void read_range(int ctx, kelvaron::fuzz::ByteChoices& in)
{
	const sc::RankNumber start = 1 + in.next(8);
	Ranking<sc::RankData> r(ctx, 1 + in.next(sc::MAX_RANGE));
	if (sc::get_ranking_by_range_async(r.request, BOARD, start, r.ranks.data(), r.n * sizeof(sc::RankData),
	                                   r.comments.data(), r.n * sizeof(sc::Comment), r.infos.data(),
	                                   r.n * sizeof(sc::GameInfo), r.n, &r.sorted, &r.total, nullptr) != 0)
		return;
	const int32_t got = finished(r.request);
	if (got > 0 && (size_t(got) > r.n || start - 1 + sc::RankNumber(got) > r.total))
		abort();
	if (got > 0)
		check_entries(r.ranks.data(), r.comments.data(), r.infos.data(), size_t(got));
}

void read_players(int ctx, kelvaron::fuzz::ByteChoices& in)
{
	Ranking<sc::PlayerRankData> r(ctx, 1 + in.next(8));
	std::vector<sc::NpIdPcId> ids(r.n);
	for (sc::NpIdPcId& id : ids)
		id.np_id = player(in.next(PLAYERS));
	if (sc::get_ranking_by_np_id_pc_id_async(r.request, BOARD, ids.data(), r.n * sizeof(sc::NpIdPcId), r.ranks.data(),
	                                         r.n * sizeof(sc::PlayerRankData), r.comments.data(),
	                                         r.n * sizeof(sc::Comment), r.infos.data(), r.n * sizeof(sc::GameInfo), r.n,
	                                         &r.sorted, &r.total, nullptr) != 0 ||
	    finished(r.request) < 0)
		return;
	check_entries(nullptr, r.comments.data(), r.infos.data(), r.n);
	for (const sc::PlayerRankData& p : r.ranks)
		if (p.has_data && (p.rank_data.rank == 0 || p.rank_data.rank > r.total))
			abort();
}

// A score recorded over the board is on it afterwards, at least as good.
void record_and_find(kelvaron::fuzz::ByteChoices& in)
{
	const unsigned who = in.next(PLAYERS);
	const int64_t score = int64_t(in.next()) - 32768;
	if (record(who, score, "again", in.next(sc::GAMEINFO_MAXSIZE + 1)) != 0)
		return;
	const platform::np::NpId self = player(who);
	const int ctx = sc::create_np_title_ctx(LABEL, &self);
	const int request = sc::create_request(ctx);
	sc::NpIdPcId id{};
	id.np_id = self;
	sc::PlayerRankData rank{};
	if (sc::get_ranking_by_np_id_pc_id_async(request, BOARD, &id, sizeof(id), &rank, sizeof(rank), nullptr, 0, nullptr,
	                                         0, 1, nullptr, nullptr, nullptr) != 0 ||
	    finished(request) != 1 || !rank.has_data || rank.rank_data.score_value < score)
		abort();
	sc::delete_request(request);
	sc::delete_np_title_ctx(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	root = kelvaron::fuzz::scratch_directory("score_board");
	sc::set_root(root.c_str());
	kelvaron::fuzz::write_seeds(*argc, *argv, {{1}, {0}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::vector<uint8_t> bytes = kelvaron::fuzz::edited_or_raw(data, size, written_board());
	if (!datagen::write_file(board_path(), bytes))
		abort();
	kelvaron::fuzz::ByteChoices in(data, size);
	const platform::np::NpId self = player(in.next(PLAYERS));
	const int ctx = sc::create_np_title_ctx(LABEL, &self);
	for (unsigned op = 0, ops = 1 + in.next(4); op < ops; ++op) {
		switch (in.next(3)) {
		case 0: read_range(ctx, in); break;
		case 1: read_players(ctx, in); break;
		default: record_and_find(in); break;
		}
	}
	sc::delete_np_title_ctx(ctx);
	if (sc::open_contexts() != 0 || sc::open_requests() != 0)
		abort();
	return 0;
}
