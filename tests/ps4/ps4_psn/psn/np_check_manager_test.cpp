/*
 * Drives the online check jobs the way a game's frame loop does. A request returns an id at once,
 * a command thread does the work, and psn::update on the main thread collects the outcome, which
 * is when the status leaves STARTED. Results may be read only from a COMPLETED job, while a failed
 * one gives its error code. Failures are injected into the platform layer before the job that
 * should meet them starts, and the counts of open requests show whether jobs clean up after
 * themselves.
 */
#include "ps4/ps4_psn/psn/np_check_manager.h"

#include "foundation/memory/memory_globals.h"
#include "platform/np/np.h"
#include "platform/np_auth/np_auth.h"
#include "platform/pad/virtual_pad.h"
#include "ps4/ps4_psn/psn/globals.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

using Status = INpCheckManager::Status;

// The id starts zeroed and strncpy stops at the array's size, so a short name is zero-padded,
// while one that fills the array has no terminator.
platform::np::OnlineId online_id(const char* name)
{
	platform::np::OnlineId id{};
	strncpy(id.data, name, sizeof(id.data));
	return id;
}

class NpCheck : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		// User 1 is the one the tests address as player1: an account set for user 1 is what that
		// player's jobs report.
		platform::pad::virtual_pad::login(1);
		set_up("ps4 = { client_id = \"title-server\" }\n");
		psn::update();
		ASSERT_NE(nullptr, np_check_manager);
	}

	// The frames until every job given is finished, each frame the services'
	// update: the command thread runs on its own time.
	void finish(const std::vector<unsigned>& ids)
	{
		// Each try runs one update, because without it no outcome is collected and the wait could
		// not end. Only STARTED holds it up, so failed and unknown jobs count as finished.
		auto done = [&] {
			psn::update();
			for (unsigned id : ids)
				if (np_check_manager->status(id) == Status::STARTED)
					return false;
			return true;
		};
		ASSERT_TRUE(test::eventually(done));
	}

	platform::np::OnlineId player = online_id("player1");
};
using NpCheckDeathTest = NpCheck;
using NpCheckThreaded = NpCheck;

TEST_F(NpCheck, jobs_are_numbered_from_one_and_finish_in_a_later_frame)
{
	unsigned first = np_check_manager->check_availability(player);
	unsigned second = np_check_manager->parental_control_info(player);
	EXPECT_EQ(1u, first);
	EXPECT_EQ(2u, second);
	// Both must still be STARTED even if the command thread is already done, as no update has run
	// since the requests.
	EXPECT_EQ(Status::STARTED, np_check_manager->status(first));
	EXPECT_EQ(Status::STARTED, np_check_manager->status(second));
	finish({first, second});
	EXPECT_EQ(Status::COMPLETED, np_check_manager->status(first));
	EXPECT_TRUE(np_check_manager->result(first));
	EXPECT_EQ(Status::COMPLETED, np_check_manager->status(second));
	EXPECT_EQ(20, np_check_manager->parental_control_info_result(second).age);
	np_check_manager->free_job(first);
	np_check_manager->free_job(second);
	EXPECT_EQ(Status::UNKNOWN, np_check_manager->status(first));
	// Ids are not reused: jobs 1 and 2 are freed, and the next is still 3.
	EXPECT_EQ(3u, np_check_manager->get_auth_code(player));
	// Job 3 may still be running, but authorisation requests are counted by np_auth and not here.
	EXPECT_EQ(0u, platform::np::open_requests());
}

TEST_F(NpCheck, an_unknown_job_has_no_status_and_freeing_it_does_nothing)
{
	EXPECT_EQ(Status::UNKNOWN, np_check_manager->status(42));
	EXPECT_EQ(0, np_check_manager->error_code(42));
	np_check_manager->free_job(42);
	EXPECT_EQ(Status::UNKNOWN, np_check_manager->status(42));
}

TEST_F(NpCheck, platform_failures_end_in_error_with_the_code)
{
	// Each case pairs a platform call made to fail with the job that reaches it. The lambdas
	// capture nothing, so they convert to plain function pointers, and the player is passed in as
	// a parameter.
	struct Case {
		void (*inject)();
		unsigned (*start)(const platform::np::OnlineId&);
		unsigned code;
	} cases[] = {
	    {[] { platform::np::inject_failure("check_np_availability", static_cast<int>(0x8055000Bu)); },
	     [](const platform::np::OnlineId& p) { return np_check_manager->check_availability(p); }, 0x8055000Bu},
	    {[] { platform::np::inject_failure("create_request", static_cast<int>(0x80550013u)); },
	     [](const platform::np::OnlineId& p) { return np_check_manager->parental_control_info(p); }, 0x80550013u},
	    {[] { platform::np_auth::inject_failure("get_authorization_code", static_cast<int>(0x80550301u)); },
	     [](const platform::np::OnlineId& p) { return np_check_manager->get_auth_code(p); }, 0x80550301u},
	    {[] { platform::np_auth::inject_failure("create_request", static_cast<int>(0x80550305u)); },
	     [](const platform::np::OnlineId& p) { return np_check_manager->get_auth_code(p); }, 0x80550305u},
	};
	for (const Case& c : cases) {
		// The failure must be in place before the job starts, as the command thread may reach the
		// call at once.
		c.inject();
		unsigned id = c.start(player);
		finish({id});
		EXPECT_EQ(Status::ERROR, np_check_manager->status(id)) << std::hex << c.code;
		EXPECT_EQ(static_cast<int>(c.code), np_check_manager->error_code(id));
		np_check_manager->free_job(id);
	}
	// A job that fails after its request was created must still close it.
	EXPECT_EQ(0u, platform::np::open_requests());
	EXPECT_EQ(0u, platform::np_auth::open_requests());

	// A player nobody signed in as is not available.
	unsigned id = np_check_manager->check_availability(online_id("stranger"));
	finish({id});
	EXPECT_EQ(Status::ERROR, np_check_manager->status(id));
	EXPECT_EQ(static_cast<int>(platform::np::ERROR_USER_NOT_FOUND), np_check_manager->error_code(id));
}

TEST_F(NpCheck, parental_controls_and_authorisation_codes_are_the_players)
{
	platform::np::Account account = platform::np::default_account(1);
	account.age = 12;
	account.chat_restriction = true;
	platform::np::set_account(1, account);
	unsigned info = np_check_manager->parental_control_info(player);
	unsigned code = np_check_manager->get_auth_code(player);
	finish({info, code});
	INpCheckManager::ParentalControlInfo p = np_check_manager->parental_control_info_result(info);
	EXPECT_EQ(12, p.age);
	EXPECT_TRUE(p.chat_restriction);
	EXPECT_FALSE(p.ugc_restriction);

	const platform::np_auth::AuthorizationCode* auth = np_check_manager->auth_code_result(code);
	ASSERT_NE(nullptr, auth);
	std::string text(auth->code, strnlen(auth->code, sizeof(auth->code)));
	EXPECT_FALSE(text.empty());
	EXPECT_EQ(platform::np_auth::ISSUER_ID, np_check_manager->auth_code_issuer(code));

	// The code stays where it is while other jobs come and go.
	std::vector<unsigned> more;
	// Forty jobs, more than the queue holds, add and remove records while auth is still held. The
	// old pointer must then give the same text and still be the one the manager returns.
	for (int i = 0; i < 40; ++i)
		more.push_back(np_check_manager->check_availability(player));
	finish(more);
	for (unsigned id : more)
		np_check_manager->free_job(id);
	EXPECT_EQ(text, std::string(auth->code));
	EXPECT_EQ(auth, np_check_manager->auth_code_result(code));

	// The same question gets the same answer.
	unsigned again = np_check_manager->get_auth_code(online_id("player1"));
	finish({again});
	EXPECT_EQ(text, std::string(np_check_manager->auth_code_result(again)->code));
}

// The queue holds 16 jobs; more in one frame once waited for room that only the
// main thread's collecting makes, while the main thread waited in the request.
TEST_F(NpCheckThreaded, sixty_four_requests_in_one_frame_all_finish)
{
	std::vector<unsigned> ids;
	for (int i = 0; i < 64; ++i)
		ids.push_back(np_check_manager->check_availability(player));
	std::set<unsigned> distinct(ids.begin(), ids.end());
	EXPECT_EQ(64u, distinct.size());
	EXPECT_EQ(1u, ids.front());
	EXPECT_EQ(64u, ids.back());
	finish(ids);
	for (unsigned id : ids)
		EXPECT_EQ(Status::COMPLETED, np_check_manager->status(id)) << id;
}

// Freeing drops the record but does not cancel the job. When a later update collects the outcome,
// it is stored under the same id again, so the status goes from UNKNOWN to COMPLETED.
TEST_F(NpCheck, a_job_freed_before_it_is_collected_gets_its_record_back)
{
	unsigned id = np_check_manager->check_availability(player);
	np_check_manager->free_job(id);
	EXPECT_EQ(Status::UNKNOWN, np_check_manager->status(id));
	EXPECT_TRUE(test::eventually([&] {
		psn::update();
		return np_check_manager->status(id) == Status::COMPLETED;
	}));
}

TEST_F(NpCheckThreaded, jobs_still_queued_when_the_services_shut_down_are_dropped)
{
	// Twenty jobs are more than the queue's 16, and no update collects them, so shutting down must
	// not depend on a further frame.
	for (int i = 0; i < 20; ++i)
		np_check_manager->check_availability(player);
	psn::shutdown();
	EXPECT_EQ(nullptr, np_check_manager);
	EXPECT_EQ(0u, platform::np::open_requests());
}

TEST_F(NpCheckDeathTest, results_of_unfinished_jobs_and_set_up_out_of_order_are_assertions)
{
	// An injected failure gives a job that is finished but not COMPLETED. Id 99 has no record at
	// all, and both break the same precondition.
	platform::np::inject_failure("check_np_availability", static_cast<int>(0x8055000Bu));
	unsigned failed = np_check_manager->check_availability(player);
	finish({failed});
	// The text is a regular expression, hence the escaped parentheses. EXPECT_EXIT runs each
	// statement in a child process, so the manager here survives for the next check.
	const char* report = "Assertion failed: status\\(id\\) == Status::COMPLETED";
	EXPECT_EXIT(np_check_manager->result(failed), testing::ExitedWithCode(1), report);
	EXPECT_EXIT(np_check_manager->parental_control_info_result(99), testing::ExitedWithCode(1), report);
	EXPECT_EXIT(np_check_manager->auth_code_result(99), testing::ExitedWithCode(1), report);
	EXPECT_EXIT(np_check_manager->auth_code_issuer(99), testing::ExitedWithCode(1), report);
	EXPECT_EXIT(setup_np_check(memory_globals::default_allocator(), *_threads.manager), testing::ExitedWithCode(1),
	            "Assertion failed: np_check_manager == nullptr");
	// This one runs in the test's own process, so the statement below finds no manager.
	psn::shutdown();
	EXPECT_EXIT(shutdown_np_check(memory_globals::default_allocator()), testing::ExitedWithCode(1),
	            "Assertion failed: np_check_manager != nullptr");
}

}  // namespace
