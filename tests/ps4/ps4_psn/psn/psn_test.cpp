#include "ps4/ps4_psn/psn/psn.h"

#include "platform/invitation_dialog/invitation_dialog.h"
#include "platform/netctl/netctl.h"
#include "platform/np/np.h"
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"
#include "ps4/ps4_psn/psn/globals.h"
#include "ps4/ps4_psn/psn/np_check_manager.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kelvaron;

namespace {

using OnlineSetup = test::OnlineServices;
using OnlineSetupDeathTest = test::OnlineServices;
using SignIn = test::OnlineServices;
using Invitation = test::OnlineServices;
using InvitationDeathTest = test::OnlineServices;

// Writes 128 bytes as two digits each, starting at first and going up by 7 modulo 256: from 5 it
// gives 05, 0c, 13. The values do not repeat within the 128, so a swapped or shifted byte would
// show.
std::string hex_of(unsigned first, bool upper)
{
	std::string s;
	char b[3];
	for (unsigned i = 0; i < 128; ++i) {
		snprintf(b, sizeof(b), upper ? "%02X" : "%02x", (first + i * 7) & 0xFF);
		s += b;
	}
	return s;
}

// The same sequence as decimal numbers in a settings array, so from 5 it starts with 5 12 19. Both
// helpers must keep the same formula, or the comparison between the two forms means nothing.
std::string array_of(unsigned first)
{
	std::string s = "[";
	for (unsigned i = 0; i < 128; ++i)
		s += std::to_string((first + i * 7) & 0xFF) + " ";
	return s + "]";
}

// The length is given explicitly because the secret is raw bytes: a zero among them would end a
// plain C string early.
std::string secret_bytes()
{
	return std::string(reinterpret_cast<const char*>(psn::globals.title_secret.data), 128);
}

// Takes the message without its level and system. The rest must match in full, including the code
// and its name.
bool sce_error_logged(const char* line)
{
	for (const std::string& m : test::ConsoleRecorder::messages)
		if (m == std::string("error|SCE_CHECK_ERROR|") + line)
			return true;
	return false;
}

TEST_F(OnlineSetup, the_identity_comes_from_the_ps4_block)
{
	set_up("ps4 = { title_id = \"ABCD12345_00\" service_label = 3 communication_id = \"NPWR01234\" "
	       "client_id = \"f00d-client\" }\n");
	EXPECT_STREQ("ABCD12345_00", psn::globals.title_id.id);
	EXPECT_EQ(3u, psn::globals.service_label);
	EXPECT_STREQ("NPWR01234", psn::globals.communication_id.data);
	EXPECT_STREQ("f00d-client", psn::globals.client_id.id);
	platform::np::TitleId registered{};
	ASSERT_TRUE(platform::np::registered_title(&registered, nullptr));
	EXPECT_STREQ("ABCD12345_00", registered.id);
	EXPECT_NE(nullptr, np_check_manager);
}

TEST_F(OnlineSetup, hexadecimal_and_array_secrets_agree)
{
	struct Case {
		std::string ps4;
		unsigned first;
	} cases[] = {
	    {"title_secret = " + array_of(5), 5},
	    {"title_secret_hex = \"" + hex_of(5, false) + "\"", 5},
	    {"title_secret_hex = \"" + hex_of(5, true) + "\"", 5},
	    // The array wins over the text.
	    {"title_secret = " + array_of(9) + " title_secret_hex = \"" + hex_of(5, false) + "\"", 9},
	};
	for (const Case& c : cases) {
		// The joined text is a temporary that lives until the call returns, so set_up() has to be
		// done with the pointer by then.
		set_up(("ps4 = { " + c.ps4 + " }\n").c_str());
		std::string expected;
		// Built from the formula and not from the helpers' text, so an error in either form shows.
		// In the last case first is 9, the array's value, while the text holds the sequence from
		// 5.
		for (unsigned i = 0; i < 128; ++i)
			expected += static_cast<char>((c.first + i * 7) & 0xFF);
		// The case text is cut to 40 characters to keep a failure message readable.
		EXPECT_EQ(expected, secret_bytes()) << c.ps4.substr(0, 40);
		// Each set-up is shut down before the next. TearDown calls shutdown once more, so calling
		// it with nothing set up must work.
		psn::shutdown();
	}
}

TEST_F(OnlineSetup, missing_keys_leave_the_identity_zero)
{
	// The text has no ps4 block at all, and set-up must still run to its end.
	set_up("other = 1\n");
	EXPECT_EQ(std::string(128, '\0'), secret_bytes());
	EXPECT_EQ(0, psn::globals.title_id.id[0]);
	EXPECT_EQ(0u, psn::globals.service_label);
}

// A wrong size is the settings' fault; when the report returns the field stays
// zero instead of taking the wrong bytes.
TEST_F(OnlineSetupDeathTest, a_wrong_size_is_an_assertion_naming_the_field)
{
	// The reports are regular expressions, so the parentheses and the star are escaped. The
	// hexadecimal passphrase is measured in digits: 128 bytes need 256, and 00ff has 4.
	struct Case {
		const char* ps4;
		const char* report;
	} cases[] = {
	    {"ps4 = { title_id = \"ABCD12345_0\" }\n",
	     "Assertion failed: strlen32\\(str\\) == size\n\nField title_id must have size 12, has 11"},
	    {"ps4 = { title_id = \"ABCD12345_000\" }\n",
	     "Assertion failed: strlen32\\(str\\) == size\n\nField title_id must have size 12, has 13"},
	    {"ps4 = { communication_id = \"NPWR0123\" }\n", "Field communication_id must have size 9, has 8"},
	    {"ps4 = { title_secret = [1 2 3] }\n",
	     "Assertion failed: v.size\\(\\) == size\n\nField title_secret must have size 128, has 3"},
	    {"ps4 = { communication_passphrase_hex = \"00ff\" }\n",
	     "Assertion failed: strlen32\\(ptr\\) == size\\*2\n\nField communication_passphrase_hex must have size 256, "
	     "has 4"},
	};
	// An assertion ends the child with code 1. If set-up accepted the wrong size, the child would
	// reach exit(0) and the check would fail.
	for (const Case& c : cases)
		EXPECT_EXIT(
		    {
			    set_up(c.ps4);
			    exit(0);
		    },
		    testing::ExitedWithCode(1), c.report);

	// Here reports return to the caller, so set-up goes on past both wrong sizes. The child leaves
	// with 3 if both fields stayed zero and with 4 if not, codes that differ from the assertion's
	// 1.
	EXPECT_EXIT(
	    {
		    test::ScopedReturningReports reports;
		    set_up("ps4 = { title_id = \"ABCD12345_0\" title_secret = [1 2 3] }\n");
		    exit(psn::globals.title_id.id[0] == 0 && secret_bytes() == std::string(128, '\0') ? 3 : 4);
	    },
	    testing::ExitedWithCode(3), "Field title_id must have size 12, has 11");
}

TEST_F(OnlineSetup, a_failed_platform_step_is_logged_and_leaves_no_managers)
{
	// The cases fail different steps of the set-up. Whichever step fails, no managers may exist
	// afterwards, and what earlier steps registered must be gone after shutdown. Codes without a
	// known name are logged as UNKNOWN_ERROR.
	struct Case {
		void (*inject)();
		const char* line;
	} cases[] = {
	    {[] { platform::np::inject_failure("set_np_title_id", static_cast<int>(0x80550003u)); },
	     "Error calling sceNpSetNpTitleId(): 80550003 ERROR_INVALID_ARGUMENT"},
	    {[] { platform::netctl::inject_failure("register_callback", static_cast<int>(0x80412104u)); },
	     "Error calling sceNetCtlRegisterCallback(): 80412104 UNKNOWN_ERROR"},
	    {[] { platform::np::inject_failure("register_state_callback", static_cast<int>(0x80550008u)); },
	     "Error calling sceNpRegisterStateCallback(): 80550008 ERROR_CALLBACK_ALREADY_REGISTERED"},
	    {[] { platform::system::inject_failure("load_module", static_cast<int>(0x805A1000u)); },
	     "Error calling sceSysmoduleLoadModule(): 805a1000 UNKNOWN_ERROR"},
	};
	for (const Case& c : cases) {
		// A new recorder for each case, so a line logged by one case cannot satisfy another.
		test::ScopedConsole console;
		c.inject();
		set_up();
		EXPECT_EQ(nullptr, np_check_manager) << c.line;
		EXPECT_TRUE(sce_error_logged(c.line)) << c.line;
		// The program goes on without the services: updates pump the callbacks
		// and shut-down finishes, so that the next set-up starts clean.
		psn::update();
		psn::shutdown();
		EXPECT_EQ(nullptr, psn::np_states);
		EXPECT_EQ(-1, psn::net_ctl_callback_id);
		EXPECT_EQ(0, platform::netctl::registered_callbacks());
	}
	set_up();
	EXPECT_NE(nullptr, np_check_manager);
	EXPECT_NE(nullptr, psn::np_states);
}

TEST_F(OnlineSetup, a_failed_unregistration_still_finishes_the_shut_down)
{
	set_up();
	test::ScopedConsole console;
	platform::np::inject_failure("unregister_state_callback", static_cast<int>(0x80550009u));
	// Shutdown must not stop at the refused call: the managers, the state list and the network
	// callback still have to go.
	psn::shutdown();
	EXPECT_TRUE(sce_error_logged("Error calling sceNpUnregisterStateCallback(): 80550009 ERROR_CALLBACK_NOT_REGISTERED"));
	EXPECT_EQ(nullptr, np_check_manager);
	EXPECT_EQ(nullptr, psn::np_states);
	EXPECT_EQ(0, platform::netctl::registered_callbacks());
	platform::np::reset();
	set_up();
	EXPECT_NE(nullptr, psn::np_states);
}

TEST_F(SignIn, logins_and_logouts_give_one_entry_per_user)
{
	// User 1 is logged in before set-up, and the first update must still produce an entry for that
	// user.
	platform::pad::virtual_pad::login(1);
	set_up();
	psn::update();
	ASSERT_EQ(1u, psn::np_states->size());
	EXPECT_EQ(1, (*psn::np_states)[0].first);
	EXPECT_EQ(platform::np::STATE_SIGNED_IN, (*psn::np_states)[0].second);

	// Two rounds of changes for users 1 and 2 must end in two entries, not one for each event. The
	// entry of a user is overwritten with the newest state, and signing out leaves it in the list
	// as STATE_SIGNED_OUT.
	platform::pad::virtual_pad::login(2);
	platform::pad::virtual_pad::logout(1);
	psn::update();
	platform::pad::virtual_pad::login(1);
	platform::pad::virtual_pad::logout(2);
	psn::update();
	ASSERT_EQ(2u, psn::np_states->size());
	EXPECT_EQ(1, (*psn::np_states)[0].first);
	EXPECT_EQ(platform::np::STATE_SIGNED_IN, (*psn::np_states)[0].second);
	EXPECT_EQ(2, (*psn::np_states)[1].first);
	EXPECT_EQ(platform::np::STATE_SIGNED_OUT, (*psn::np_states)[1].second);
}

TEST_F(SignIn, the_network_state_follows_the_platform)
{
	set_up();
	// The state is already known after set-up, before any update has run.
	EXPECT_EQ(psn::CtlState::IPOBTAINED, psn::ctl_state);
	platform::netctl::set_state(platform::netctl::STATE_DISCONNECTED);
	psn::update();
	EXPECT_EQ(psn::CtlState::DISCONNECTED, psn::ctl_state);

	platform::netctl::set_state(platform::netctl::STATE_CONNECTING);
	// The change is noticed but the new state cannot be read. It must become UNKNOWN and not stay
	// at the earlier DISCONNECTED.
	platform::netctl::inject_failure("get_state", static_cast<int>(0x80412101u));
	psn::update();
	EXPECT_EQ(psn::CtlState::UNKNOWN, psn::ctl_state);
}

TEST_F(SignIn, a_failed_check_ends_the_frame_before_the_managers)
{
	set_up();
	test::ScopedConsole console;
	platform::np::inject_failure("check_callback", static_cast<int>(0x80550002u));
	psn::update();
	EXPECT_TRUE(sce_error_logged("Error calling sceNpCheckCallback(): 80550002 ERROR_NOT_INITIALIZED"));
	platform::netctl::set_state(platform::netctl::STATE_DISCONNECTED);
	// The failure cost one frame only: this update pumps the callbacks again and picks up the
	// network change.
	psn::update();
	EXPECT_EQ(psn::CtlState::DISCONNECTED, psn::ctl_state);
}

TEST_F(Invitation, a_sent_invitation_lists_the_players_invited)
{
	platform::pad::virtual_pad::set_initial_user(7);
	set_up();
	const char* players[] = {"alpha", "bravo-sixteen-ch", "charlie"};
	// The dialog is scripted to finish with three players after two updates, so the first update
	// below still finds it running. The second name has 16 characters, to show that a long name is
	// not cut.
	platform::invitation_dialog::script_next(platform::invitation_dialog::RESULT_OK, players, 3, 2);
	psn::invite_to_session("session-0123456789-0123456789-0123456789-0123456789", "Join us", 4);
	EXPECT_EQ(psn::InviteStatus::RUNNING, psn::invite_status);
	EXPECT_EQ(0u, psn::num_invited());

	platform::invitation_dialog::OpenRecord open = platform::invitation_dialog::last_open();
	EXPECT_EQ(platform::invitation_dialog::MODE_SEND, open.mode);
	EXPECT_EQ(7, open.user_id);
	EXPECT_EQ(4u, open.max_recipients);
	EXPECT_STREQ("Join us", open.user_message);
	// The id passed in has 51 characters, and the dialog gets the first 45.
	EXPECT_EQ(std::string("session-0123456789-0123456789-0123456789-0123456789").substr(0, 45), open.session_id);

	psn::update();
	EXPECT_EQ(psn::InviteStatus::RUNNING, psn::invite_status);
	psn::update();
	EXPECT_EQ(psn::InviteStatus::SENT, psn::invite_status);
	ASSERT_EQ(3u, psn::num_invited());
	// Players are counted from 1, not 0.
	EXPECT_STREQ("alpha", psn::get_invited(1));
	EXPECT_STREQ("bravo-sixteen-ch", psn::get_invited(2));
	EXPECT_STREQ("charlie", psn::get_invited(3));

	// The dialog was closed, so another invitation opens it again.
	platform::invitation_dialog::script_next(platform::invitation_dialog::RESULT_USER_CANCELED, nullptr, 0, 1);
	// The cancelled dialog must also empty the list: the three names of the invitation before it
	// are gone.
	psn::invite_to_session("s", "m", 1);
	EXPECT_EQ(psn::InviteStatus::RUNNING, psn::invite_status);
	psn::update();
	EXPECT_EQ(psn::InviteStatus::ABORTED, psn::invite_status);
	EXPECT_EQ(0u, psn::num_invited());
}

TEST_F(Invitation, a_dialog_that_does_not_open_leaves_the_status)
{
	set_up();
	test::ScopedConsole console;
	// The status is compared with its earlier value, not with a fixed one: a dialog that failed to
	// open must change nothing, neither at once nor in the next update.
	psn::InviteStatus::Enum before = psn::invite_status;
	platform::invitation_dialog::inject_failure("initialize", static_cast<int>(0x80B80004u));
	psn::invite_to_session("s", "m", 2);
	EXPECT_TRUE(sce_error_logged("Error calling sceInvitationDialogInit(): 80b80004 DIALOG_ERROR_ALREADY_INITIALIZED"));
	EXPECT_EQ(before, psn::invite_status);
	psn::update();
	EXPECT_EQ(before, psn::invite_status);
}

TEST_F(Invitation, a_result_that_cannot_be_read_is_no_invitation_sent)
{
	platform::pad::virtual_pad::set_initial_user(1);
	set_up();
	const char* players[] = {"alpha"};
	platform::invitation_dialog::script_next(platform::invitation_dialog::RESULT_OK, players, 1, 1);
	psn::invite_to_session("s", "m", 2);
	test::ScopedConsole console;
	// The dialog ends with RESULT_OK, but reading the result fails. Without a result there is no
	// list of players, so the status must be ABORTED and not SENT.
	platform::invitation_dialog::inject_failure("get_result", static_cast<int>(0x80B8000Bu));
	psn::update();
	EXPECT_TRUE(sce_error_logged("Error calling sceInvitationDialogGetResult(): 80b8000b DIALOG_ERROR_NOT_RUNNING"));
	EXPECT_EQ(psn::InviteStatus::ABORTED, psn::invite_status);
	EXPECT_EQ(0u, psn::num_invited());
	// The dialog was closed all the same.
	platform::invitation_dialog::script_next(platform::invitation_dialog::RESULT_OK, players, 1, 1);
	psn::invite_to_session("s", "m", 2);
	EXPECT_EQ(psn::InviteStatus::RUNNING, psn::invite_status);
}

TEST_F(InvitationDeathTest, an_index_outside_the_list_is_refused)
{
	platform::pad::virtual_pad::set_initial_user(1);
	set_up();
	const char* players[] = {"alpha"};
	platform::invitation_dialog::script_next(platform::invitation_dialog::RESULT_OK, players, 1, 1);
	psn::invite_to_session("s", "m", 2);
	psn::update();
	ASSERT_EQ(1u, psn::num_invited());
	const char* report = "Assertion failed: i <= _sent_online_id_list->count && i <= "
	                     "SCE_INVITATION_DIALOG_ADDRESS_USER_LIST_MAX_SIZE";
	// With one player invited the only valid index is 1, so 0 and 2 are the nearest wrong ones on
	// either side.
	EXPECT_EXIT(psn::get_invited(0), testing::ExitedWithCode(1), report);
	EXPECT_EXIT(psn::get_invited(2), testing::ExitedWithCode(1), report);
	// When reports return, a refused index must give a null pointer. The child turns that into
	// exit code 3, since the assertion itself would end it with 1.
	EXPECT_EXIT(
	    {
		    test::ScopedReturningReports reports;
		    exit(psn::get_invited(0) == nullptr && psn::get_invited(17) == nullptr ? 3 : 4);
	    },
	    testing::ExitedWithCode(3), report);
}

}  // namespace
