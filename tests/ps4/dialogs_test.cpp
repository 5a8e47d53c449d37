/*
 * Takes the error and message dialogs through open, close and terminate, reading back from the
 * platform layer what each open handed it. Injected platform failures must then end the process
 * with exit code 1 and a matching report.
 */
#include "platform/system/system.h"
#include "ps4/foundation/ps4/dialogs.h"

#include <gtest/gtest.h>

using namespace kelvaron;
namespace sys = platform::system;

TEST(Dialogs, open_passes_code_and_user_through)
{
	error_dialog::initialize();
	error_dialog::open(static_cast<int32_t>(0x80550001), 17);
	EXPECT_EQ(static_cast<int32_t>(0x80550001), sys::last_error_dialog().error_code);
	EXPECT_EQ(17, sys::last_error_dialog().user_id);
	EXPECT_EQ(sys::DIALOG_STATUS_RUNNING, error_dialog::status());
	error_dialog::close();
	EXPECT_EQ(sys::DIALOG_STATUS_FINISHED, error_dialog::update());
	error_dialog::terminate();

	msg_dialog::initialize();
	msg_dialog::open(4, 9);
	// The caller passes only the message type and the user, so the mode of 3 comes from open
	// itself.
	EXPECT_EQ(3, sys::last_msg_dialog().mode);
	EXPECT_EQ(4, sys::last_msg_dialog().sys_msg_type);
	EXPECT_EQ(9, sys::last_msg_dialog().user_id);
	msg_dialog::close();
	msg_dialog::terminate();
	// Status never asserts, initialised or not.
	EXPECT_EQ(sys::DIALOG_STATUS_NONE, msg_dialog::status());
}

TEST(Dialogs, platform_failures_are_assertions)
{
	// Each death case runs in a child process, so an injected failure cannot leak into the next
	// case.
	EXPECT_EXIT(
	    {
		    sys::inject_failure("error_dialog_open", static_cast<int>(0x80ed0003));
		    error_dialog::open(1, 1);
	    },
	    testing::ExitedWithCode(1), "Assertion failed: r == SCE_OK\n\nError opening dialog: 0x80ed0003");
	// The code is printed padded to eight hex digits: 0x12 becomes 0x00000012.
	EXPECT_EXIT(
	    {
		    sys::inject_failure("msg_dialog_close", 0x12);
		    msg_dialog::close();
	    },
	    testing::ExitedWithCode(1), "Error closing dialog: 0x00000012");
	EXPECT_EXIT(
	    {
		    sys::inject_failure("msg_dialog_initialize", 1);
		    msg_dialog::initialize();
	    },
	    testing::ExitedWithCode(1), "Assertion failed: r == SCE_OK\n\n\n\n");
}
