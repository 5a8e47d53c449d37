// The PS4 and PS4ImeDialog modules over the system stand-ins: events handed
// to a script object's methods, the status and safe area, and the keyboard's
// life cycle with its parameters and text.

#include "ps4/application/script/interface/if_ps4.h"

#include "application/script/interface/if_math.h"
#include "platform/ime_dialog/ime_dialog.h"
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"
#include "platform/system_service/system_events.h"
#include "platform/system_service/system_service.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace kelvaron;

namespace if_ps4_test {

namespace ss = platform::system_service;
namespace ime = platform::ime_dialog;

// The console's initial user. A keyboard shown without a user_id has to be opened for this one.
constexpr int IME_USER = 5;

// The system events, the keyboard and the injected failures are global to the process, so they are
// reset on both sides of a test.
class PS4Module : public testing::Test {
protected:
	void SetUp() override
	{
		ss::reset();
		ime::reset();
		platform::system::clear_injected_failures();
		platform::pad::virtual_pad::set_initial_user(IME_USER);
		// Keyboard colours are passed as Quaternions, so the scripts need the math module beside
		// the PS4 one.
		script_interface_math::load(*lua.env);
		script_interface_ps4::load(*lua.env);
	}
	void TearDown() override
	{
		ss::reset();
		ime::reset();
		platform::system::clear_injected_failures();
		platform::pad::virtual_pad::reset();
	}

	std::string run(const std::string& source) { return lua.run(source.c_str()); }
	std::string eval(const std::string& expression) { return lua.eval(expression.c_str()); }

	// Counts messages, not occurrences: a message holding the text twice counts once. The
	// recorder's lines have the form level|system|text, so a caller can match the level too.
	static size_t logged(const std::string& part)
	{
		return static_cast<size_t>(std::count_if(test::ConsoleRecorder::messages.begin(),
		                                         test::ConsoleRecorder::messages.end(),
		                                         [&](const std::string& m) { return m.find(part) != std::string::npos; }));
	}

	// EXPECT is used because ASSERT cannot return from a function with a result. If no keyboard
	// was opened, the caller gets a zeroed record and the test is already marked as failed.
	ime::Opened opened()
	{
		ime::Opened o{};
		EXPECT_TRUE(ime::last_opened(&o));
		return o;
	}

	// Declared before lua, so it is built first and destroyed last and covers the whole life of
	// the Lua environment.
	test::ScopedConsole console;
	test::LuaTestEnvironment lua;
};

// The whole event is zeroed, so the fields a test leaves alone read as zero or as empty text.
ss::Event event_of(int32_t type)
{
	ss::Event e;
	memset(&e, 0, sizeof(e));
	e.event_type = type;
	return e;
}

// The arguments are copied without a terminator; size alone says where they end. The text must fit
// the event's argument block, as nothing here cuts it.
ss::Event launch(const std::string& args)
{
	ss::Event e = event_of(ss::EVENT_LAUNCH_APP);
	e.data.launch_app.size = static_cast<uint32_t>(args.size());
	memcpy(e.data.launch_app.arg, args.data(), args.size());
	return e;
}

// strncpy pads a short id with zeros, but leaves an id that fills its field without a terminator.
// The flag, not an empty id, says whether there is an invitation.
ss::Event invitation(const char* session, const char* invitation_id, bool has_invitation)
{
	ss::Event e = event_of(ss::EVENT_SESSION_INVITATION);
	strncpy(e.data.session_invitation.session_id, session, sizeof(e.data.session_invitation.session_id));
	strncpy(e.data.session_invitation.invitation_id, invitation_id, sizeof(e.data.session_invitation.invitation_id));
	e.data.session_invitation.flag = has_invitation ? 1 : 0;
	return e;
}

// Each method appends one line to the global seen, which is looked up at call time, so a test can
// start afresh with seen = {}. describe sorts the pairs because the order of pairs() is not
// defined.
const char* const RECEIVER = R"(
seen = {}
function describe(t)
	local keys = {}
	for k, v in pairs(t) do keys[#keys + 1] = k .. '=' .. tostring(v) end
	table.sort(keys)
	return table.concat(keys, ',')
end
receiver = {
	on_resume = function(self) seen[#seen + 1] = 'resume' end,
	session_invitation = function(self, session, invitation)
		seen[#seen + 1] = 'invitation ' .. session .. ' ' .. tostring(invitation)
	end,
	event_launch_app = function(self, args) seen[#seen + 1] = 'launch ' .. describe(args) end,
}
)";

}  // namespace if_ps4_test

using namespace if_ps4_test;

TEST_F(PS4Module, system_events_call_the_methods_of_the_object_in_order)
{
	ASSERT_EQ("", run(RECEIVER));
	ss::push_event(event_of(ss::EVENT_ON_RESUME));
	ss::push_event(invitation("session-1", "invite-9", true));
	ss::push_event(invitation("session-2", "ignored", false));
	// Another event type is received and dropped.
	ss::push_event(event_of(0x10000003));
	// A leading '-' is dropped, and a word takes the next one as its value unless that starts with
	// '-'. So a is true because -b follows it, b gets c, and d is true because nothing follows.
	ss::push_event(launch("a -b c -d"));
	ss::push_event(launch("-user 5 -debug"));
	ss::push_event(launch("mode fast"));
	// An empty word (two blanks) ends the list.
	ss::push_event(launch("x  y"));
	// One update takes the whole queue and calls the methods in the order the events were pushed.
	ASSERT_EQ("", run("PS4.update(receiver)"));
	EXPECT_EQ("resume|invitation session-1 invite-9|invitation session-2 nil|launch a=true,b=c,d=true|"
	          "launch debug=true,user=5|launch mode=fast|launch x=true",
	          eval("table.concat(seen, '|')"));
	// The queue was emptied by the first update, so a second one calls nothing.
	ASSERT_EQ("", run("seen = {}; PS4.update(receiver)"));
	EXPECT_EQ("0", eval("#seen"));
}

TEST_F(PS4Module, texts_from_the_system_are_read_within_their_fields)
{
	ASSERT_EQ("", run(RECEIVER));
	// Ids that fill their fields and arguments whose size runs past the block.
	ss::Event e = event_of(ss::EVENT_SESSION_INVITATION);
	// Every byte is filled, so there is no terminator in the field and a read that looks for one
	// would run on into the next field.
	memset(e.data.session_invitation.session_id, 's', sizeof(e.data.session_invitation.session_id));
	memset(e.data.session_invitation.invitation_id, 'i', sizeof(e.data.session_invitation.invitation_id));
	e.data.session_invitation.flag = 1;
	ss::push_event(e);
	ss::Event l = event_of(ss::EVENT_LAUNCH_APP);
	memset(l.data.launch_app.arg, 'w', sizeof(l.data.launch_app.arg));
	// The stated size is far beyond the block, so the reader has to stop at the block's own end.
	l.data.launch_app.size = 0xFFFFFFFFu;
	ss::push_event(l);
	ASSERT_EQ("", run("PS4.update(receiver)"));
	// 45, 37 and 8188 characters are the full lengths of the three fields: nothing is lost at the
	// end and nothing is read past it.
	EXPECT_EQ("invitation " + std::string(45, 's') + " " + std::string(37, 'i'), eval("seen[1]"));
	EXPECT_EQ("launch " + std::string(8188, 'w') + "=true", eval("seen[2]"));
}

TEST_F(PS4Module, missing_methods_are_logged_and_errors_in_methods_do_not_stop_the_others)
{
	// Sent twice, because the missing method is to be logged for each event and not just the first
	// time.
	ss::push_event(event_of(ss::EVENT_ON_RESUME));
	ss::push_event(event_of(ss::EVENT_ON_RESUME));
	ss::push_event(launch("-a"));
	// Pushed last, after the events whose methods are missing or raise, so that got shows the
	// queue was still worked to its end.
	ss::push_event(invitation("s", "", false));
	ASSERT_EQ("", run("got = nil; receiver = {event_launch_app = function(self, args) error('broken') end, "
	                  "session_invitation = function(self, s) got = s end}"));
	ASSERT_EQ("", run("PS4.update(receiver)"));
	EXPECT_EQ(2u, logged("warning|PS4|System event method on_resume not implemented"));
	// The error raised in event_launch_app is collected by the environment; PS4.update itself
	// returned without one.
	EXPECT_EQ(1u, lua.errors.size());
	EXPECT_EQ("s", eval("got"));
	EXPECT_NE(std::string::npos, run("PS4.update(1)").find("bad argument #1"));

	ss::inject_failure("get_status", -1);
	EXPECT_NE(std::string::npos, run("PS4.update({})").find("Error getting system status."));
	// Injected again because the call above used up the first failure.
	ss::inject_failure("get_status", -1);
	EXPECT_NE(std::string::npos, run("PS4.system_service_status()").find("Error getting system status."));
}

TEST_F(PS4Module, status_splash_screen_safe_area_and_initial_user)
{
	// The call returns two values, and the small function joins both into one string for eval.
	EXPECT_EQ("false false", eval("(function(a, b) return tostring(a) .. ' ' .. tostring(b) end)"
	                              "(PS4.system_service_status())"));
	ss::set_background(true, false);
	EXPECT_EQ("true false", eval("(function(a, b) return tostring(a) .. ' ' .. tostring(b) end)"
	                             "(PS4.system_service_status())"));
	ss::set_safe_area_ratio(0.9f);
	// The ratio is a float, and 0.9f is about 0.89999998 as a Lua number, so it is compared after
	// rounding to one decimal.
	EXPECT_EQ("0.9", eval("string.format('%.1f', PS4.get_safe_area_ratio())"));
	EXPECT_FALSE(ss::splash_screen_hidden());
	ASSERT_EQ("", run("PS4.hide_splash_screen()"));
	EXPECT_TRUE(ss::splash_screen_hidden());
	EXPECT_EQ("5", eval("PS4.initial_user_id()"));
	platform::system::inject_failure("user_service_get_initial_user", -1);
	// select('#') counts the results: on failure the function returns nothing at all, which is not
	// the same as returning nil.
	EXPECT_EQ("0", eval("select('#', PS4.initial_user_id())"));
}

TEST_F(PS4Module, the_keyboard_shows_runs_finishes_and_closes_with_the_text)
{
	ASSERT_EQ("true", eval("PS4ImeDialog.show({})"));
	ime::Opened o = opened();
	EXPECT_EQ(IME_USER, o.param.user_id);
	// 2048 is the limit used when the table gives no max_length; it is also the largest one
	// accepted.
	EXPECT_EQ(2048u, o.param.max_text_length);
	EXPECT_EQ(0, o.initial_text[0]);
	EXPECT_EQ(0u, o.extended.option);
	EXPECT_TRUE(platform::system::is_module_loaded(0x96));
	EXPECT_EQ("true false", eval("tostring(PS4ImeDialog.is_showing()) .. ' ' .. tostring(PS4ImeDialog.is_finished())"));
	// One keyboard at a time: show is refused until the running one has been closed, and close is
	// refused until it has finished.
	EXPECT_NE(std::string::npos, run("PS4ImeDialog.show({})").find("The keyboard is already showing"));
	EXPECT_NE(std::string::npos, run("PS4ImeDialog.close()").find("The keyboard is not finished"));

	// Stands for the player confirming the text. It leaves as UTF-16 and has to come back from
	// close() as UTF-8.
	ime::finish(u"Grüße, Ålborg", ime::END_STATUS_OK);
	EXPECT_EQ("true", eval("PS4ImeDialog.is_finished()"));
	EXPECT_EQ("0 Grüße, Ålborg", eval("(function(s, t) return s .. ' ' .. t end)(PS4ImeDialog.close())"));
	// Finishing alone does not end the showing state; close() does, and a second close() is
	// therefore an error.
	EXPECT_EQ("false", eval("PS4ImeDialog.is_showing()"));
	EXPECT_NE(std::string::npos, run("PS4ImeDialog.close()").find("The keyboard is not showing"));

	// Aborted: the text the keyboard was given comes back.
	ASSERT_EQ("true", eval("PS4ImeDialog.show({text = 'start'})"));
	// abort() only finishes the keyboard. close() is still needed, and gives status 2 with the
	// text.
	ASSERT_EQ("", run("PS4ImeDialog.abort()"));
	EXPECT_EQ("2 start", eval("(function(s, t) return s .. ' ' .. t end)(PS4ImeDialog.close())"));
	EXPECT_EQ("2", eval("PS4ImeDialog.END_STATUS_ABORTED"));
}

// The keyboard edits UTF-16: a character past U+FFFF goes to it as a
// surrogate pair and comes back as one UTF-8 character, and a surrogate the
// keyboard leaves without its other half comes back as U+FFFD, never as a
// broken sequence.
TEST_F(PS4Module, characters_past_u_ffff_reach_the_keyboard_as_pairs_and_come_back_whole)
{
	// These are the UTF-8 bytes of U+1F600 and U+1D11E. For the first, 0x1F600 - 0x10000 = 0xF600;
	// its upper bits 0x3D and lower ten bits 0x200 make the pair D83D DE00.
	const std::string grin = "\xF0\x9F\x98\x80", clef = "\xF0\x9D\x84\x9E";
	ASSERT_EQ("true", eval("PS4ImeDialog.show({text = '" + grin + " " + clef + "', title = '" + grin + "'})"));
	ime::Opened o = opened();
	EXPECT_EQ(std::u16string(u"\xD83D\xDE00 \xD834\xDD1E"), std::u16string(o.initial_text));
	EXPECT_EQ(std::u16string(u"\xD83D\xDE00"), std::u16string(o.title));
	ASSERT_EQ("", run("PS4ImeDialog.abort()"));
	EXPECT_EQ("2 " + grin + " " + clef, eval("(function(s, t) return s .. ' ' .. t end)(PS4ImeDialog.close())"));

	ASSERT_EQ("true", eval("PS4ImeDialog.show({})"));
	// One good pair, then a high half followed by a letter and a low half at the very end. Each
	// stray half must become its own U+FFFD, with the letters around it kept.
	const char16_t typed[] = {u'a', 0xD83D, 0xDE00, u'b', 0xD800, u'c', 0xDC00, 0};
	ime::finish(typed, ime::END_STATUS_OK);
	// The literal is split before the c because c is a hex digit and would otherwise be read as
	// part of the \xBD escape.
	EXPECT_EQ("0 a" + grin + "b\xEF\xBF\xBD" "c\xEF\xBF\xBD",
	          eval("(function(s, t) return s .. ' ' .. t end)(PS4ImeDialog.close())"));

	// The limit counts units: 1024 pairs fit, 1025 do not.
	std::string pairs;
	for (int i = 0; i < 1024; ++i)
		pairs += grin;
	ASSERT_EQ("true", eval("PS4ImeDialog.show({text = '" + pairs + "'})"));
	// 1024 characters are 4096 bytes in UTF-8 but 2048 UTF-16 units, exactly the limit. One more
	// makes 2050 units.
	EXPECT_EQ(2048u, std::u16string(opened().initial_text).size());
	ASSERT_EQ("", run("PS4ImeDialog.abort()"));
	// The extra brackets cut the two results of close() to the first, the status.
	ASSERT_EQ("2", eval("(PS4ImeDialog.close())"));
	EXPECT_NE(std::string::npos, run("PS4ImeDialog.show({text = '" + pairs + grin + "'})").find("Input text too long"));
	EXPECT_EQ("false", eval("PS4ImeDialog.is_showing()"));
}

TEST_F(PS4Module, keyboard_parameters_are_read_from_the_table)
{
	// As long as max_length allows, so a limit that is off by one would refuse it.
	const std::string text_2048(2048, 'x');
	ASSERT_EQ("true", eval("PS4ImeDialog.show({user_id = 9, type = PS4ImeDialog.TYPE_URL, "
	                       "supported_languages = PS4ImeDialog.LANGUAGE_GERMAN + PS4ImeDialog.LANGUAGE_SPANISH_LA, "
	                       "enter_label = PS4ImeDialog.ENTER_LABEL_GO, option = PS4ImeDialog.OPTION_PASSWORD, "
	                       "max_length = 2048, text = '" + text_2048 + "', x = 100.7, y = -3.2, "
	                       "horizontal_alignment = PS4ImeDialog.HALIGN_RIGHT, vertical_alignment = 2, "
	                       "placeholder = 'Name', title = 'Who are you?', "
	                       "color_base = Quaternion.from_elements(255, 1, 2, 300), "
	                       "color_text = Quaternion.from_elements(0, 1e30, -1, 7.9)})"));
	ime::Opened o = opened();
	EXPECT_EQ(9, o.param.user_id);
	EXPECT_EQ(2, o.param.type);
	// Languages are bits that a script adds up: German is 2 and Latin American Spanish is 1048576.
	EXPECT_EQ(2u + 1048576u, o.param.supported_languages);
	EXPECT_EQ(3, o.param.enter_label);
	EXPECT_EQ(4u, o.param.option);
	// Positions lose their fraction towards zero: 100.7 becomes 100 and -3.2 becomes -3, where
	// rounding down would give -4.
	EXPECT_EQ(100.0f, o.param.posx);
	EXPECT_EQ(-3.0f, o.param.posy);
	EXPECT_EQ(2, o.param.horizontal_alignment);
	EXPECT_EQ(2, o.param.vertical_alignment);
	EXPECT_EQ(std::u16string(u"Name"), std::u16string(o.placeholder));
	EXPECT_EQ(std::u16string(u"Who are you?"), std::u16string(o.title));
	EXPECT_EQ(std::u16string(2048, u'x'), std::u16string(o.initial_text));
	// Any colour sets the extended option's first bit; x is alpha, then red,
	// green and blue, each its low 8 bits; values beyond 32 bits are 0.
	EXPECT_EQ(1u, o.extended.option);
	// From (255, 1, 2, 300): alpha is 255, red 1, green 2, and blue 300 - 256 = 44.
	EXPECT_EQ((std::vector<int>{1, 2, 44, 255}),
	          (std::vector<int>{o.extended.color_base.r, o.extended.color_base.g, o.extended.color_base.b,
	                            o.extended.color_base.a}));
	// From (0, 1e30, -1, 7.9): 1e30 does not fit 32 bits and gives 0, the low 8 bits of -1 are
	// 255, and 7.9 is cut to 7.
	EXPECT_EQ((std::vector<int>{0, 255, 7, 0}),
	          (std::vector<int>{o.extended.color_text.r, o.extended.color_text.g, o.extended.color_text.b,
	                            o.extended.color_text.a}));
	// A colour the table leaves out stays zero, even when others are set.
	EXPECT_EQ(0, o.extended.color_line.a);
	// The keyboard has to be finished and closed here, or the cases below would fail with the
	// error for one already showing.
	ime::finish(nullptr, ime::END_STATUS_USER_CANCELED);
	ASSERT_EQ("", run("PS4ImeDialog.close()"));

	struct Case {
		std::string table;
		const char* error;
	};
	// The byte numbers in the UTF-8 errors count from 1: in 'ok\226\130' the two letters are bytes
	// 1 and 2, and the three-byte sequence cut short starts at byte 3. The backslashes are doubled
	// so that Lua, not C++, reads the decimal escapes.
	const Case cases[] = {
	    {"{max_length = 2049}", "Input text too long"},
	    {"{text = '" + text_2048 + "y'}", "Input text too long"},
	    {"{max_length = 10, title = '" + std::string(300, 't') + "'}", "Input text too long"},
	    {"{color_line = 3}", "userdata expected, got number"},
	    {"{x = 'left'}", "bad argument"},
	    {"{color_text = Quaternion.from_elements(0/0, 0, 0, 0)}", "finite Quaternion expected, got (nan, 0, 0, 0)"},
	    {"{max_length = -1}", "A keyboard's max_length is 0 to 2048, not -1"},
	    {"{text = 'ok\\226\\130'}", "Field 'text': UTF-8 text expected, got a broken sequence at byte 3"},
	    {"{title = '\\255'}", "Field 'title': UTF-8 text expected, got a broken sequence at byte 1"},
	    {"{placeholder = 'a\\192b'}", "Field 'placeholder': UTF-8 text expected, got a broken sequence at byte 2"},
	    {"{title = {}}", "Field 'title': string expected, got table"},
	};
	for (const Case& c : cases) {
		const std::string error = run("PS4ImeDialog.show(" + c.table + ")");
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.table.substr(0, 40) << ": " << error;
		// A refused table must leave no keyboard behind, which also keeps one case from spoiling
		// the next.
		EXPECT_EQ("false", eval("PS4ImeDialog.is_showing()")) << c.table.substr(0, 40);
	}
}

TEST_F(PS4Module, platform_failures_are_logged_and_answered_without_a_keyboard)
{
	platform::system::inject_failure("load_module", static_cast<int>(0x80020001u));
	// A failed module load is answered with the error code itself, as a signed number: 0x80020001
	// is -2147352575. The two failures below are answered with false. Both are true or truthy
	// tests for a script to tell apart with == true, since a number counts as true in Lua.
	EXPECT_EQ(std::to_string(static_cast<int>(0x80020001u)), eval("PS4ImeDialog.show({})"));
	EXPECT_EQ(1u, logged("error|SCE_CHECK_ERROR_NORET|Error calling sceSysmoduleLoadModule(): 80020001"));

	// The module load succeeds this time, the injected failure being spent, so show gets as far as
	// asking for the user.
	platform::system::inject_failure("user_service_get_initial_user", static_cast<int>(0x80960009u));
	EXPECT_EQ("false", eval("PS4ImeDialog.show({})"));
	EXPECT_EQ(1u, logged("Error calling sceUserServiceGetInitialUser(): 80960009"));

	// The last step to fail is opening the keyboard itself, which must not leave the module in its
	// showing state.
	ime::inject_failure("init", static_cast<int>(0x80BC0003u));
	EXPECT_EQ("false", eval("PS4ImeDialog.show({})"));
	EXPECT_EQ(1u, logged("Error calling sceImeDialogInit(): 80bc0003"));
	EXPECT_EQ("false", eval("PS4ImeDialog.is_showing()"));
}
