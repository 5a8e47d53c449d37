/*
 * Runs score jobs against the platform's score service, both from Lua and through the manager's
 * own interface. A job is started for a user, moves on when its status is asked for, gives its
 * ranking once completed and is then freed. Lua reads the status as a number: 0 for an unknown
 * job, 1 while it runs, 2 when completed and 3 on an error. The service can hold requests back or
 * fail a chosen call, and its counts of open requests and contexts show whether anything was left
 * behind.
 */
#include "ps4/ps4_psn/psn/score_manager.h"

#include "platform/np/np.h"
#include "platform/np_score/np_score.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace kelvaron;

namespace {

namespace score = platform::np_score;
using ScoreStatus = IScoreManager::Status;

class Score : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		for (int user : {1, 2, 3})
			platform::pad::virtual_pad::login(user);
		set_up();
		psn::update();
		script_interface_psn::load(*lua.env, application());
	}

	IScoreManager& m() { return *score_manager; }

	// Gives the error text of the script, empty when it ran without one, so tests compare with ""
	// or search for a message. Globals such as j and t last from one run to the next.
	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// Records the user's score from Lua and frees the job.
	void record(int user, int board, const char* value)
	{
		ASSERT_EQ("", run("j = Score.record(" + std::to_string(user) + ", " + std::to_string(board) + ", " + value +
		                  ")"));
		ASSERT_EQ("2", eval("Score.status(j)"));
		ASSERT_EQ("", run("Score.free(j)"));
	}

	test::LuaTestEnvironment lua;
};
using ScoreDeathTest = Score;

TEST_F(Score, rankings_list_the_best_scores_from_the_top_with_their_details)
{
	// Scores are kept as whole numbers cut towards zero: 2.9 becomes 2 and -2.9 becomes -2, where
	// rounding down would give -3.
	ASSERT_EQ("", run("j = Score.record(1, 7, 2.9, 'map=north', 'my best')"));
	EXPECT_EQ("2", eval("Score.status(j)"));
	EXPECT_NE(std::string::npos, run("Score.ranking_result(j)").find("Request does not have a ranking result"));
	ASSERT_EQ("", run("Score.free(j)"));
	record(2, 7, "-2.9");
	record(3, 7, "40");
	// A lower score than the player's best keeps the best.
	ASSERT_EQ("", run("j = Score.record(3, 7, 1)"));
	EXPECT_EQ("3", eval("Score.status(j)"));
	ASSERT_EQ("", run("Score.free(j)"));

	ASSERT_EQ("", run("r = Score.get_ranking_by_range(1, 7, 1, 10)"));
	EXPECT_EQ("2", eval("Score.status(r)"));
	ASSERT_EQ("", run("t = Score.ranking_result(r)"));
	EXPECT_EQ("3", eval("t.total_count"));
	EXPECT_EQ("3", eval("#t.items"));
	EXPECT_EQ("40 2 -2", eval("t.items[1].score .. ' ' .. t.items[2].score .. ' ' .. t.items[3].score"));
	EXPECT_EQ("1 2 3", eval("t.items[1].rank .. ' ' .. t.items[2].rank .. ' ' .. t.items[3].serial_rank"));
	EXPECT_EQ("my best", eval("t.items[2].comment"));
	EXPECT_EQ("map=north", eval("t.items[2].info"));
	EXPECT_EQ("true false", eval("tostring(t.items[2].has_game_data) .. ' ' .. tostring(t.items[1].has_game_data)"));
	EXPECT_EQ("true", eval("t.items[2].np_id == PS4.np_id(1)"));
	EXPECT_EQ("36", eval("#t.items[1].np_id"));
	EXPECT_EQ("true", eval("t.last_sort_date > 0 and t.items[1].record_date > 0"));
	ASSERT_EQ("", run("Score.free(r)"));

	ASSERT_EQ("", run("r = Score.get_ranking_by_range(1, 7, 3, 100)"));
	// The Lua table stays readable after its job is freed.
	ASSERT_EQ("", run("t = Score.ranking_result(r) Score.free(r)"));
	EXPECT_EQ("1", eval("#t.items"));
	EXPECT_EQ("-2", eval("t.items[1].score"));
}

TEST_F(Score, a_ranking_by_player_skips_players_without_a_score)
{
	record(1, 3, "10");
	record(3, 3, "30");
	// The brackets around the last call keep just its first result; Lua would otherwise put all
	// the results of a last call into the list.
	ASSERT_EQ("", run("r = Score.get_ranking_by_np_id(2, 3, {PS4.np_id(1), PS4.np_id(2), (PS4.np_id(3))})"));
	EXPECT_EQ("2", eval("Score.status(r)"));
	ASSERT_EQ("", run("t = Score.ranking_result(r) Score.free(r)"));
	// User 2 has no score and gets no item; the others keep the order of the request, so rank 2
	// comes before rank 1.
	EXPECT_EQ("2", eval("#t.items"));
	EXPECT_EQ("10 2", eval("t.items[1].score .. ' ' .. t.items[1].rank"));
	EXPECT_EQ("30 1", eval("t.items[2].score .. ' ' .. t.items[2].rank"));

	EXPECT_NE(std::string::npos, run("Score.get_ranking_by_np_id(1, 3, {PS4.np_id(1):sub(1, 35)})").find("Not an SceNpId"));
	EXPECT_NE(std::string::npos, run("Score.get_ranking_by_np_id(1, 3, {7})").find("Not an SceNpId"));
}

TEST_F(Score, lua_checks_lengths_and_ranges_before_anything_starts)
{
	std::string c62(62, 'c'), c63(63, 'c'), i188(188, 'i'), i189(189, 'i');
	EXPECT_EQ("", run("j = Score.record(1, 1, 5, nil, '" + c62 + "') Score.free(j)"));
	EXPECT_NE(std::string::npos, run("Score.record(1, 1, 5, nil, '" + c63 + "')").find("Comment is too long!"));
	EXPECT_EQ("", run("j = Score.record(2, 1, 6, '" + i188 + "') Score.free(j)"));
	EXPECT_NE(std::string::npos, run("Score.record(2, 1, 5, '" + i189 + "')").find("Info is too long!"));
	// Game info ends at its first zero byte.
	EXPECT_EQ("", run("j = Score.record(3, 1, 7, 'ab\\0' .. string.rep('x', 300)) Score.free(j)"));
	// 0/0 is not a number and compares false with both limits, so a check for too low or too high
	// alone would miss it.
	EXPECT_NE(std::string::npos, run("Score.record(1, 1, 0/0)").find("Score out of range"));

	EXPECT_NE(std::string::npos, run("Score.get_ranking_by_range(1, 1, 0, 10)").find("Ranking start must be >= 1"));
	EXPECT_EQ("", run("r = Score.get_ranking_by_range(1, 1, 1, 100) Score.free(r)"));
	EXPECT_NE(std::string::npos, run("Score.get_ranking_by_range(1, 1, 1, 101)").find("Ranking size must be <= 100"));
	EXPECT_NE(std::string::npos, run("Score.get_ranking_by_range(1, 1, 1, -1)").find("Ranking size must be <= 100"));

	ASSERT_EQ("", run("r = Score.get_ranking_by_range(1, 1, 1, 5) t = Score.ranking_result(r) Score.free(r)"));
	EXPECT_EQ("7 6 5", eval("t.items[1].score .. ' ' .. t.items[2].score .. ' ' .. t.items[3].score"));
	// The 2 + 1 + 300 = 303 bytes given for this info were accepted despite the limit of 188, as
	// only the two before the zero count.
	EXPECT_EQ("ab", eval("t.items[1].info"));
	EXPECT_EQ(c62, eval("t.items[3].comment"));
	EXPECT_EQ(i188, eval("t.items[2].info"));
}

TEST_F(Score, a_job_moves_on_only_when_its_status_is_asked_for)
{
	score::hold_requests(true);
	ASSERT_EQ("", run("r = Score.get_ranking_by_range(1, 1, 1, 10)"));
	EXPECT_EQ("1", eval("Score.status(r)"));
	EXPECT_NE(std::string::npos, run("Score.ranking_result(r)").find("Request has not completed"));
	// A running job is not freed: the script hears so and the job goes on.
	EXPECT_NE(std::string::npos,
	          run("Score.free(r)").find("status == Status::COMPLETED || status == Status::ERROR"));
	EXPECT_EQ("1", eval("Score.status(r)"));
	score::hold_requests(false);
	// Once requests are let go, no psn::update is needed: the next status call alone finds the
	// request finished and completes the job.
	EXPECT_EQ("2", eval("Score.status(r)"));
	ASSERT_EQ("", run("t = Score.ranking_result(r) Score.free(r)"));
	EXPECT_EQ("0", eval("#t.items"));
	EXPECT_EQ("0", eval("Score.status(r)"));
	EXPECT_NE(std::string::npos, run("Score.free(r)").find("Cannot free unknown jobs."));
	// One title context a user, made on its first request.
	EXPECT_EQ(1u, score::open_contexts());
	EXPECT_EQ(0u, score::open_requests());
}

TEST_F(Score, requests_that_fail_leave_nothing_behind)
{
	score::inject_failure("create_request", score::ERROR_TOO_MANY_OBJECTS);
	// A request that cannot be created still yields an id, one with no job behind it, and free_job
	// takes it without an assertion.
	unsigned id = m().get_ranking_by_range(1, 1, 1, 10);
	EXPECT_EQ(ScoreStatus::UNKNOWN, m().status(id));
	EXPECT_FALSE(m().has_ranking_result(id));
	m().free_job(id);

	// This call fails after the request was created, so the manager itself must delete the
	// request: no job exists through which the caller could.
	score::inject_failure("get_ranking_by_np_id_pc_id_async", score::ERROR_INVALID_ARGUMENT);
	score::NpIdPcId ids[1] = {};
	id = m().get_ranking_by_np_id(1, 1, ids, 1);
	EXPECT_EQ(ScoreStatus::UNKNOWN, m().status(id));
	EXPECT_EQ(0u, score::open_requests());

	score::inject_failure("result", score::ERROR_ABORTED);
	IScoreManager::Score s{1, 5, nullptr, 0, nullptr};
	id = m().record(1, s);
	// Here the job did start, so the failure shows as ERROR and the caller has to free it.
	EXPECT_EQ(ScoreStatus::ERROR, m().status(id));
	m().free_job(id);
	EXPECT_EQ(0u, score::open_requests());

	// A board file that is not one of ours is an error, not a crash.
	std::filesystem::create_directories(std::string(_state.c_str()) + "/0");
	std::ofstream(std::string(_state.c_str()) + "/0/9") << "not a board";
	id = m().get_ranking_by_range(1, 9, 1, 10);
	EXPECT_EQ(ScoreStatus::ERROR, m().status(id));
	m().free_job(id);
	id = m().record(1, IScoreManager::Score{9, 5, nullptr, 0, nullptr});
	EXPECT_EQ(ScoreStatus::ERROR, m().status(id));
	m().free_job(id);
}

TEST_F(Score, the_result_block_keeps_its_arrays_where_they_belong)
{
	unsigned range = m().get_ranking_by_range(1, 1, 1, 10);
	ASSERT_EQ(ScoreStatus::COMPLETED, m().status(range));
	IScoreManager::RankingResult r = m().ranking_result(range);
	auto offset = [&](const void* p) { return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(r.comments); };
	// Ten entries were asked for, and the comments take 10 * 64 = 640 bytes, with 2000 more up to
	// the rank data. The board is empty, so these places follow from the size requested and not
	// from the results.
	EXPECT_EQ(640, offset(r.info));
	EXPECT_EQ(2640, offset(r.rank_data));
	EXPECT_EQ(nullptr, r.player_rank_data);
	EXPECT_EQ(0u, r.n);

	score::NpIdPcId ids[10] = {};
	unsigned players = m().get_ranking_by_np_id(1, 1, ids, 10);
	ASSERT_EQ(ScoreStatus::COMPLETED, m().status(players));
	IScoreManager::RankingResult p = m().ranking_result(players);
	auto poffset = [&](const void* q) { return reinterpret_cast<const char*>(q) - reinterpret_cast<const char*>(p.comments); };
	EXPECT_EQ(640, poffset(p.info));
	EXPECT_EQ(3080, poffset(p.player_rank_data));
	EXPECT_EQ(nullptr, p.rank_data);
	// n counts the players asked for, with or without a score, whereas the Lua list leaves out
	// those without.
	EXPECT_EQ(10u, p.n);
	m().free_job(range);
	m().free_job(players);
}

// EXPECT_EXIT runs its statement in a child process, so neither the exit nor a change made there
// reaches this test. Lengths one over the limit end the program when given to the manager
// directly, where Lua raises an error.
TEST_F(ScoreDeathTest, misuse_is_an_assertion)
{
	std::string info(189, 'i'), comment(63, 'c');
	EXPECT_EXIT(m().record(1, IScoreManager::Score{1, 1, nullptr, 189, info.data()}), testing::ExitedWithCode(1),
	            "Game info is too long!");
	EXPECT_EXIT(m().record(1, IScoreManager::Score{1, 1, comment.c_str(), 0, nullptr}), testing::ExitedWithCode(1),
	            "Comment is too long!");
	EXPECT_EXIT(m().ranking_result(99), testing::ExitedWithCode(1), "has_ranking_result\\(id\\)");
	score::hold_requests(true);
	// Started in the test itself with requests held, so that the child process finds the job still
	// running.
	unsigned id = m().get_ranking_by_range(1, 1, 1, 10);
	EXPECT_EXIT(m().free_job(id), testing::ExitedWithCode(1), "status == Status::COMPLETED \\|\\| status == Status::ERROR");
	// Shut down while a request runs, the manager waits for it.
	psn::shutdown();
	EXPECT_EQ(0u, score::open_requests());
	EXPECT_EQ(0u, score::open_contexts());
	// The script functions outlive the manager and must report its absence instead of reaching for
	// it.
	EXPECT_NE(std::string::npos, run("Score.status(1)").find("Score ranking is not available"));
}

}  // namespace
