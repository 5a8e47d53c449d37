/*
 * Runs the message and error dialogs from Lua and checks the states they report, the calls they
 * refuse and what reaches the platform. One test drives both modules through the same steps by
 * building its script text from a table of names; the other opens each dialog and reads back the
 * platform's record of it. The dialogs and the virtual pad live outside the Lua environment, so
 * the fixture has to put them back after a test.
 */
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"
#include "ps4/application/script/interface/if_error_dialog_ps4.h"
#include "ps4/application/script/interface/if_msg_dialog_ps4.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace {

namespace sys = platform::system;

// Both modules are loaded into one Lua environment per test. A test may stop at any state, since
// TearDown asks for the status before it terminates a dialog.
class DialogModules : public testing::Test {
protected:
	void SetUp() override
	{
		sys::clear_injected_failures();
		platform::pad::virtual_pad::reset();
		script_interface_error_dialog_ps4::load(*lua.env);
		script_interface_msg_dialog_ps4::load(*lua.env);
	}
	void TearDown() override
	{
		// The dialogs are the console's: leave them as the next test expects them.
		run("if MessageDialog.status() ~= 0 then MessageDialog.terminate() end");
		run("if ErrorDialog.status() ~= 0 then ErrorDialog.terminate() end");
		platform::pad::virtual_pad::reset();
	}

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }
	// A script that succeeds gives an empty string, so this is false for it as long as the message
	// looked for is not empty.
	bool raises(const std::string& source, const std::string& message)
	{
		return run(source).find(message) != std::string::npos;
	}

	test::LuaTestEnvironment lua;
};

struct Module {
	const char* table;
	const char* name;
	// Stands for the player closing the dialog, which no Lua function can do.
	void (*dismiss)();
};
const Module MODULES[] = {{"MessageDialog", "Message Dialog", &sys::dismiss_msg_dialog},
                          {"ErrorDialog", "Error Dialog", &sys::dismiss_error_dialog}};

TEST_F(DialogModules, dialogs_run_their_life_cycle_and_refuse_calls_in_the_wrong_state)
{
	for (const Module& m : MODULES) {
		std::string t = m.table, n = m.name;
		EXPECT_EQ("0 1 2 3", eval(t + ".NONE .. ' ' .. " + t + ".INITIALIZED .. ' ' .. " + t + ".RUNNING .. ' ' .. " +
		                          t + ".FINISHED"));
		EXPECT_TRUE(raises(t + ".terminate()", n + " not initialized.")) << t;
		EXPECT_TRUE(raises(t + ".open(1, 3)", n + " is in av invalid state to open")) << t;
		EXPECT_TRUE(raises(t + ".close()", n + " is in av invalid state to close")) << t;
		ASSERT_EQ("", run(t + ".initialize()"));
		EXPECT_TRUE(raises(t + ".initialize()", n + " already initialized.")) << t;
		EXPECT_EQ("1", eval(t + ".status()"));
		ASSERT_EQ("", run(t + ".open(2, 5)"));
		// The status is still 2 because nobody has closed the dialog yet.
		EXPECT_EQ("2", eval(t + ".update()"));
		EXPECT_TRUE(raises(t + ".open(2, 5)", n + " is in av invalid state to open")) << t;
		// The player dismisses it: the next update sees it finished.
		m.dismiss();
		// status() repeats what the last update saw; only update() asks the platform again, so 2
		// turns to 3 one line later.
		EXPECT_EQ("2", eval(t + ".status()"));
		EXPECT_EQ("3", eval(t + ".update()"));
		EXPECT_TRUE(raises(t + ".close()", n + " is in av invalid state to close")) << t;
		// Open again once finished, closed by the script this time.
		ASSERT_EQ("", run(t + ".open(2, 5)"));
		ASSERT_EQ("", run(t + ".close()"));
		EXPECT_EQ("3", eval(t + ".update()"));
		ASSERT_EQ("", run(t + ".terminate()"));
		EXPECT_TRUE(raises(t + ".open(2, 5)", n + " is in av invalid state to open")) << t;
	}
}

TEST_F(DialogModules, open_shows_what_it_is_given_to_the_user_named_or_the_first_one)
{
	ASSERT_EQ("", run("ErrorDialog.initialize() ErrorDialog.open(0x80550001, 17)"));
	// The code is above the signed 32-bit range: 2153054209 in Lua has to arrive as the same bits,
	// -2141913087.
	EXPECT_EQ(static_cast<int32_t>(0x80550001u), sys::last_error_dialog().error_code);
	EXPECT_EQ(17, sys::last_error_dialog().user_id);

	ASSERT_EQ("", run("MessageDialog.initialize()"));
	// The pad was reset and nobody is logged in, so there is no first user to fall back on. The
	// refusal leaves the dialog INITIALIZED, and the same call works once a user exists.
	EXPECT_TRUE(raises("MessageDialog.open(MessageDialog.UGC_RESTRICTION)", "Could not get user id"));
	EXPECT_EQ("1", eval("MessageDialog.status()"));
	platform::pad::virtual_pad::login(4);
	platform::pad::virtual_pad::set_initial_user(4);
	ASSERT_EQ("", run("MessageDialog.open(MessageDialog.UGC_RESTRICTION)"));
	EXPECT_EQ(2, sys::last_msg_dialog().sys_msg_type);
	EXPECT_EQ(4, sys::last_msg_dialog().user_id);
	EXPECT_EQ("1 2", eval("MessageDialog.CHAT_RESTRICTION .. ' ' .. MessageDialog.UGC_RESTRICTION"));
}

}  // namespace
