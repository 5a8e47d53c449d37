#include "ps4/ps4_psn/psn/psn.h"

#include "platform/np/np.h"
#include "platform/system/system.h"
#include "platform/system_service/system_service.h"
#include "ps4/ps4_psn/psn/np_check_manager.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/eventually.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace {

// Signs user 1 in, starts the services and loads the module into a Lua environment of its own.
// Each test gets a fresh environment, so job ids start at 1 again.
class OnlineLua : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		// System parameters and injected failures live outside the fixture, so they are cleared on
		// both sides of a test.
		platform::system_service::reset();
		platform::pad::virtual_pad::set_initial_user(1);
		platform::pad::virtual_pad::login(1);
		// The settings hold client_id and no title_id; the test of the missing setting depends on
		// that.
		set_up("ps4 = { client_id = \"title-server\" }\n");
		psn::update();
		script_interface_psn::load(*lua.env, application());
	}
	void TearDown() override
	{
		platform::system_service::reset();
		test::OnlineServices::TearDown();
	}

	std::string eval(const char* expression) { return lua.eval(expression); }
	// The error a chunk raises, or "" when it runs.
	std::string error_of(const char* source) { return lua.run(source); }

	// Frames until the job the expression names has left STARTED.
	bool finished(const char* job)
	{
		// Status 1 is STARTED. A job that failed, or an id that names no job, counts as finished
		// too, so the tests check the status or the result afterwards.
		std::string status = std::string("NpCheck.status(") + job + ")";
		return test::eventually([&] {
			psn::update();
			return eval(status.c_str()) != "1";
		});
	}

	test::LuaTestEnvironment lua;
};

TEST_F(OnlineLua, every_table_of_the_module_is_there)
{
	for (const char* table : {"Trophies", "Score", "Tus", "WebApi", "HttpApi", "PS4", "Network", "PsnClient",
	                          "PsnRoom", "PsnRoomBrowser", "NpCheck", "CtlState", "WebBrowser", "WebBrowserStatus"})
		EXPECT_EQ("table", eval((std::string("type(") + table + ")").c_str())) << table;
	// Scripts may use these numbers directly, so the values are pinned and not just the names.
	EXPECT_EQ("4", eval("Tus.WARNING"));
	EXPECT_EQ("3", eval("WebApi.PS4"));
	EXPECT_EQ("2", eval("Network.INVITE_ABORTED"));
	EXPECT_EQ("7", eval("PsnRoom.ALREADY_IN_ROOM"));
	EXPECT_EQ("6", eval("PsnRoomBrowser.GREATER_OR_EQUAL"));
	EXPECT_EQ("3", eval("WebBrowserStatus.FINISHED"));
	EXPECT_EQ("4", eval("CtlState.UNKNOWN"));
	// Platform codes reach Lua as signed 32-bit numbers: 0x80550010 is -2141913072 there.
	EXPECT_EQ(std::to_string(static_cast<int>(0x80550010u)), eval("NpCheck.ERR_NEW_TITLE_PATCH_DOWNLOADED"));
}

TEST_F(OnlineLua, the_voice_chat_tables_come_with_the_module_and_want_a_network_backend)
{
	for (const char* table : {"PsnVoip", "PsnVoipRoom", "PsnVoipClient"})
		EXPECT_EQ("table", eval((std::string("type(") + table + ")").c_str())) << table;
	EXPECT_NE(std::string::npos,
	          error_of("PsnVoip.create_room()").find("Network backend must be setup before VoIP is used."));
	// With nothing to update, the frame call goes through without a backend, while making a room
	// does not.
	EXPECT_EQ("", error_of("PsnVoip.update({})"));
}

TEST_F(OnlineLua, account_checks_run_as_jobs_seen_a_frame_later)
{
	// Both jobs start in one chunk and take the ids 1 and 2. The global id is used again for the
	// auth code below.
	ASSERT_EQ("", error_of("id = PS4.np_id(1) a = NpCheck.check_availability(id) b = NpCheck.parental_control_info(id)"));
	EXPECT_EQ("1", eval("a"));
	EXPECT_EQ("2", eval("b"));
	EXPECT_EQ("1", eval("NpCheck.status(a)"));
	EXPECT_EQ("1", eval("NpCheck.status(b)"));
	// Reading too early raises an error but does not use the job up: it is still running on the
	// next line.
	EXPECT_NE(std::string::npos, error_of("NpCheck.result(a)").find("has not completed"));
	EXPECT_EQ("1", eval("NpCheck.status(a)"));
	ASSERT_TRUE(finished("a"));
	ASSERT_TRUE(finished("b"));
	EXPECT_EQ("2", eval("NpCheck.status(a)"));
	EXPECT_EQ("true", eval("NpCheck.result(a)"));
	EXPECT_EQ("nil", eval("NpCheck.error_code(a)"));
	// eval takes an expression, so the three fields are joined inside a function that is called on
	// the spot.
	EXPECT_EQ("20 false false", eval("(function() local t = NpCheck.parental_control_info_result(b) "
	                                 "return t.age .. ' ' .. tostring(t.chat_restriction) .. ' ' .. "
	                                 "tostring(t.ugc_restriction) end)()"));
	EXPECT_EQ("", error_of("NpCheck.free(a) NpCheck.free(b)"));
	EXPECT_EQ("0", eval("NpCheck.status(a)"));
	// Freeing is strict where asking is not: a second free and an id never given out both raise an
	// error, while the status of either is simply 0.
	EXPECT_NE(std::string::npos, error_of("NpCheck.free(a)").find("Cannot free unknown jobs."));
	EXPECT_NE(std::string::npos, error_of("NpCheck.free(77)").find("Cannot free unknown jobs."));
	EXPECT_EQ("0", eval("NpCheck.status(77)"));

	ASSERT_EQ("", error_of("c = NpCheck.get_auth_code(id)"));
	ASSERT_TRUE(finished("c"));
	EXPECT_EQ("true", eval("(function() local code, issuer = NpCheck.get_auth_code_result(c) "
	                       "return #code > 0 and issuer == 1 end)()"));
}

TEST_F(OnlineLua, a_failed_check_gives_its_code)
{
	// Set before the job starts, because the job makes the platform call on its own time.
	platform::np::inject_failure("check_np_availability", static_cast<int>(0x8055000Bu));
	ASSERT_EQ("", error_of("a = NpCheck.check_availability(PS4.np_id())"));
	ASSERT_TRUE(finished("a"));
	EXPECT_EQ("3", eval("NpCheck.status(a)"));
	EXPECT_EQ("true", eval("NpCheck.error_code(a) == NpCheck.ERR_AGE_RESTRICTED"));
	// A failed job has no result, and the message is the one for an unfinished job. Scripts tell
	// the two apart by status 3 or by error_code.
	EXPECT_NE(std::string::npos, error_of("NpCheck.result(a)").find("has not completed"));
	EXPECT_EQ("3", eval("NpCheck.status(a)"));
}

TEST_F(OnlineLua, player_identities_are_36_bytes)
{
	// 35 and 37 bytes lie on either side of the right length. The wording differs between the
	// functions, so each case carries its own.
	struct Case {
		const char* call;
		const char* error;
	} cases[] = {
	    {"NpCheck.check_availability(string.rep('x', 35))", "Not an SceNpId"},
	    {"NpCheck.check_availability(string.rep('x', 37))", "Not an SceNpId"},
	    {"NpCheck.parental_control_info(string.rep('x', 35))", "Not a SceNpId"},
	    {"NpCheck.get_auth_code(string.rep('x', 37))", "Not a SceNpId"},
	};
	for (const Case& c : cases)
		EXPECT_NE(std::string::npos, error_of(c.call).find(c.error)) << c.call;
	// None of them started a job.
	EXPECT_EQ("1", eval("NpCheck.check_availability(PS4.np_id())"));
	EXPECT_EQ("36", eval("#PS4.np_id()"));
}

TEST_F(OnlineLua, sign_in_and_identity)
{
	EXPECT_EQ("true", eval("PS4.signed_in()"));
	EXPECT_EQ("true", eval("PS4.signed_in(1)"));
	// A user the console does not know is simply not signed in; that is no error.
	EXPECT_EQ("false", eval("PS4.signed_in(9)"));
	EXPECT_EQ("player1 0", eval("(function() local n, c = PS4.online_id() return n .. ' ' .. c end)()"));
	// The identity comes back as nil with the platform's code beside it, and nothing is raised. An
	// argument of the wrong type, as below, does raise.
	EXPECT_EQ(std::to_string(platform::np::ERROR_USER_NOT_FOUND) + " true",
	          eval("(function() local id, c = PS4.np_id(9) return c .. ' ' .. tostring(id == nil) end)()"));
	EXPECT_NE(std::string::npos, error_of("PS4.signed_in('one')").find("bad argument"));

	// Without an online id the user's name stands in, cut to 16 bytes.
	platform::system::set_user_name(9, "a-name-longer-than-sixteen");
	EXPECT_EQ("a-name-longer-th 0", eval("(function() local n, c = PS4.online_id(9) return n .. ' ' .. c end)()"));
	platform::system::inject_failure("user_service_get_user_name", static_cast<int>(0x80960002u));
	// On failure the name is empty, not nil, so the joined text begins with the space and goes on
	// with the code.
	EXPECT_EQ(" " + std::to_string(static_cast<int>(0x80960002u)),
	          eval("(function() local n, c = PS4.online_id(9) return n .. ' ' .. c end)()"));

	EXPECT_EQ("en", eval("PS4.get_account_language()"));
	EXPECT_EQ("gb", eval("PS4.get_account_country()"));
	platform::np::inject_failure("get_np_id", static_cast<int>(0x80550007u));
	// A failed lookup gives an empty country.
	EXPECT_EQ("", eval("PS4.get_account_country()"));
	// Neither the lookups that worked nor the one that failed leave a platform request open.
	EXPECT_EQ(0u, platform::np::open_requests());
}

TEST_F(OnlineLua, the_system_language_comes_from_the_console_setting)
{
	struct Case {
		// 0 and 21 are the lowest and highest codes tried that have a language; -1 and 22 lie just
		// outside and give nil.
		int value;
		const char* code;
	} cases[] = {{0, "ja"}, {1, "en-US"}, {11, "zh-CN"}, {18, "en-GB"}, {21, "ar"}, {22, "nil"}, {-1, "nil"}};
	for (const Case& c : cases) {
		platform::system_service::set_param_int(platform::system_service::PARAM_ID_LANG, c.value);
		EXPECT_EQ(c.code, eval("PS4.get_system_language()")) << c.value;
	}
	platform::system_service::inject_failure("param_get_int", platform::system_service::ERROR_PARAMETER);
	EXPECT_EQ("nil", eval("PS4.get_system_language()"));
}

TEST_F(OnlineLua, the_network_state)
{
	EXPECT_EQ("3", eval("CtlState.status()"));
	platform::netctl::set_state(platform::netctl::STATE_DISCONNECTED);
	// The new state is read after a frame has passed it on to the services.
	psn::update();
	EXPECT_EQ("true", eval("CtlState.status() == CtlState.DISCONNECTED"));
}

TEST_F(OnlineLua, content_restrictions)
{
	EXPECT_EQ("", error_of("NpCheck.set_content_restriction(300)"));
	platform::np::RestrictionRecord r = platform::np::last_content_restriction();
	// 300 is 256 + 44, so 44 is what the platform gets.
	EXPECT_EQ(static_cast<int8_t>(300 & 0xFF), r.default_age);
	EXPECT_EQ(0, r.count);
	EXPECT_EQ("", error_of("NpCheck.set_content_restriction(12, {})"));
	EXPECT_EQ(0, platform::np::last_content_restriction().count);
	// Ages are cut to 8 bits, whatever number a script gives.
	EXPECT_EQ("", error_of("NpCheck.set_content_restriction(-200.7, {{age = 1e300, country = 'de'}, {age = 0/0, country = 'fr'}})"));
	r = platform::np::last_content_restriction();
	// The fraction goes first, then the high bits: -200.7 becomes -200 and then 56. 1e300 and NaN
	// fit no integer, and both arrive as 0.
	EXPECT_EQ(static_cast<int8_t>(-200), r.default_age);
	EXPECT_EQ(0, r.entries[0].age);
	EXPECT_EQ(0, r.entries[1].age);

	EXPECT_EQ("", error_of("NpCheck.set_content_restriction(18, {{age = 16, country = 'de'}, {age = 15, country = 'fr'}})"));
	r = platform::np::last_content_restriction();
	EXPECT_EQ(18, r.default_age);
	// An ASSERT, because the entries below mean something just when there are two of them.
	ASSERT_EQ(2, r.count);
	EXPECT_STREQ("de", r.entries[0].country_code.data);
	EXPECT_EQ(16, r.entries[0].age);
	EXPECT_STREQ("fr", r.entries[1].country_code.data);

	struct Case {
		const char* call;
		const char* error;
	} cases[] = {
	    {"NpCheck.set_content_restriction(1, {{country = 'de'}})", "Missing required field: age"},
	    {"NpCheck.set_content_restriction(1, {{age = 3}})", "Missing required field: country"},
	    {"NpCheck.set_content_restriction(1, {{age = 3, country = 'deu'}})", "Invalid country code: 'deu'"},
	    {"NpCheck.set_content_restriction(1, 'x')", "bad argument"},
	};
	for (const Case& c : cases)
		EXPECT_NE(std::string::npos, error_of(c.call).find(c.error)) << c.call;
	// The arguments are fine this time; the platform refuses them, and that reaches the script as
	// an error as well.
	platform::np::inject_failure("set_content_restriction", platform::np::ERROR_INVALID_ARGUMENT);
	EXPECT_NE(std::string::npos, error_of("NpCheck.set_content_restriction(1)").find("Error setting content restriction"));
}

TEST_F(OnlineLua, what_the_settings_or_the_last_invitation_lack_is_a_lua_error)
{
	EXPECT_NE(std::string::npos, error_of("PS4.title_id()").find("Missing setting 'ps4'->'title_id'."));
	for (const char* i : {"1", "0", "0/0"})
		EXPECT_NE(std::string::npos, error_of((std::string("Network.get_invited(") + i + ")").c_str())
		                                 .find("the last invitation went to 0"))
		    << i;
	// NaN is not less than or equal to any number, so the condition quoted in the message fails
	// for it, and the index is refused before it is used.
	EXPECT_NE(std::string::npos, error_of("Network.get_invited(0/0)").find("i <= _sent_online_id_list->count && i <= SCE_INVITATION_DIALOG_ADDRESS_USER_LIST_MAX_SIZE: no invited player nan"));
	EXPECT_EQ("0", eval("Network.num_invited()"));
}

TEST_F(OnlineLua, without_the_manager_the_checks_raise_errors)
{
	// The module stays loaded when the services go, so its functions can still be called. The
	// checks then raise an error, while signed_in answers false.
	psn::shutdown();
	EXPECT_NE(std::string::npos, error_of("NpCheck.status(1)").find("not available"));
	EXPECT_NE(std::string::npos, error_of("NpCheck.check_availability(string.rep('x', 36))").find("not available"));
	EXPECT_EQ("false", eval("PS4.signed_in(1)"));
}

}  // namespace
