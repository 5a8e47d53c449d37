/*
 * Drives the web browser dialog manager against a platform dialog that the tests can finish or
 * make fail. A page opened through the manager is RUNNING until browser::finish ends it on the
 * platform's side and the next psn::update lets the manager see that; the status is then FINISHED.
 * The tests reach the manager through the global web_browser_manager, which is null after
 * psn::shutdown, so m() must not be used from there on. The Lua tests follow the same path through
 * the WebBrowser table.
 */
#include "ps4/ps4_psn/psn/web_browser_dialog_manager.h"

#include "foundation/memory/memory_globals.h"
#include "platform/system/system.h"
#include "platform/web_browser_dialog/web_browser_dialog.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/ps4/ps4_psn/psn/online_services_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;

namespace {

namespace browser = platform::web_browser_dialog;
using BrowserStatus = IWebBrowserDialogManager::Status;

class WebBrowser : public test::OnlineServices {
protected:
	void SetUp() override
	{
		test::OnlineServices::SetUp();
		// Opening a page asks the platform for its initial user, so one has to be set first; the 3
		// comes back as user_id in the opened record.
		platform::pad::virtual_pad::set_initial_user(3);
		set_up();
	}

	// Compares whole lines: a message with anything before or after the expected text does not
	// count.
	static bool logged(const std::string& line)
	{
		for (const std::string& m : test::ConsoleRecorder::messages)
			if (m == line)
				return true;
		return false;
	}

	static browser::Opened opened()
	{
		// Zeroed first, because the answer of last_opened is dropped here: if no record is
		// written, the fields read as zero instead of garbage.
		browser::Opened o{};
		browser::last_opened(&o);
		return o;
	}

	IWebBrowserDialogManager& m() { return *web_browser_manager; }
};
using WebBrowserDeathTest = WebBrowser;

TEST_F(WebBrowser, a_page_runs_until_the_player_closes_it_and_opens_again_afterwards)
{
	ASSERT_NE(nullptr, web_browser_manager);
	EXPECT_EQ(BrowserStatus::NONE, m().status());
	ASSERT_TRUE(m().open_url("https://example.com/news"));
	EXPECT_EQ(BrowserStatus::RUNNING, m().status());
	EXPECT_STREQ("https://example.com/news", opened().url);
	EXPECT_EQ(1, opened().mode);
	EXPECT_EQ(3, opened().user_id);

	psn::update();
	EXPECT_EQ(BrowserStatus::RUNNING, m().status());
	browser::finish();
	psn::update();
	EXPECT_EQ(BrowserStatus::FINISHED, m().status());
	EXPECT_FALSE(browser::initialized());
	// FINISHED is not a one-update signal: it stays through further updates until another page is
	// opened.
	psn::update();
	EXPECT_EQ(BrowserStatus::FINISHED, m().status());

	// The finished page left the dialog library closed, so this open has to initialize it again.
	ASSERT_TRUE(m().open_url("https://example.com/again"));
	EXPECT_EQ(BrowserStatus::RUNNING, m().status());
	EXPECT_TRUE(browser::initialized());
	// Shut down while it runs, the dialog is closed with the manager.
	psn::shutdown();
	EXPECT_EQ(nullptr, web_browser_manager);
	EXPECT_FALSE(browser::initialized());
}

TEST_F(WebBrowser, a_dialog_that_cannot_open_answers_false_and_leaves_nothing_open)
{
	test::ScopedConsole console;
	// Makes the open step itself fail; the library must not stay initialized behind a page that
	// never appeared.
	browser::inject_failure("open", browser::ERROR_PARAM);
	EXPECT_FALSE(m().open_url("https://example.com"));
	EXPECT_EQ(BrowserStatus::NONE, m().status());
	EXPECT_FALSE(browser::initialized());

	browser::inject_failure("initialize", browser::ERROR_ALREADY_INITIALIZED);
	EXPECT_FALSE(m().open_url("https://example.com"));
	EXPECT_TRUE(logged("error|WebBrowser|failed to initialize because of reason " +
	                   std::to_string(static_cast<unsigned>(browser::ERROR_ALREADY_INITIALIZED))));

	platform::system::inject_failure("user_service_get_initial_user",
	                                 platform::system::USER_SERVICE_ERROR_NOT_LOGGED_IN);
	EXPECT_FALSE(m().open_url("https://example.com"));
	EXPECT_TRUE(logged("error|WebBrowser|failed to get user because of reason " +
	                   std::to_string(static_cast<unsigned>(platform::system::USER_SERVICE_ERROR_NOT_LOGGED_IN))));
	// With a null record only the yes-or-no answer is used: after three refused attempts no dialog
	// has been opened.
	EXPECT_FALSE(browser::last_opened(nullptr));
	EXPECT_EQ(BrowserStatus::NONE, m().status());
}

TEST_F(WebBrowser, predetermined_content_keeps_to_at_most_twenty_domains)
{
	Array<const char*> domains(memory_globals::default_allocator());
	const char* names[] = {"a.example", "b.example", "c.example"};
	for (const char* d : names)
		domains.push_back(d);
	ASSERT_TRUE(m().open_predetermined_content_url("https://a.example/start", domains));
	browser::Opened o = opened();
	ASSERT_EQ(3u, o.domains);
	EXPECT_STREQ("a.example", o.domain[0]);
	EXPECT_STREQ("c.example", o.domain[2]);
	EXPECT_STREQ("https://a.example/start", o.url);
	browser::finish();
	psn::update();

	// The platform's record holds twenty.
	while (domains.size() < 20)
		domains.push_back("more.example");
	// Three domains and seventeen more make exactly twenty, the largest list that is accepted.
	ASSERT_TRUE(m().open_predetermined_content_url("https://a.example/", domains));
	EXPECT_EQ(20u, opened().domains);
	browser::finish();
	psn::update();
	// The twenty-first domain is refused before anything opens, so the status is still the
	// FINISHED of the page before, not NONE.
	domains.push_back("one.too.many");
	EXPECT_FALSE(m().open_predetermined_content_url("https://a.example/", domains));
	EXPECT_EQ(BrowserStatus::FINISHED, m().status());
	EXPECT_FALSE(browser::initialized());
}

TEST_F(WebBrowser, without_its_module_there_is_no_manager)
{
	// The set-up has already made a manager; it has to go before setup_web_browser can be tried
	// alone with a failing module load.
	psn::shutdown();
	test::ScopedConsole console;
	platform::system::inject_failure("load_module", static_cast<int>(0x805A1000u));
	setup_web_browser(memory_globals::default_allocator());
	EXPECT_EQ(nullptr, web_browser_manager);
	EXPECT_TRUE(logged("error|SCE_CHECK_ERROR|Error calling sceSysmoduleLoadModule(): 805a1000 UNKNOWN_ERROR"));
}

TEST_F(WebBrowserDeathTest, opening_a_running_dialog_is_an_assertion)
{
	ASSERT_TRUE(m().open_url("https://example.com"));
	// The statement runs in a child process, which the assertion ends with code 1. In this process
	// the first page keeps running, so the second check below meets the same state.
	EXPECT_EXIT(m().open_url("https://example.com"), testing::ExitedWithCode(1), "Browser already running");
	Array<const char*> none(memory_globals::default_allocator());
	EXPECT_EXIT(m().open_predetermined_content_url("https://example.com", none), testing::ExitedWithCode(1),
	            "_status != SCE_COMMON_DIALOG_STATUS_RUNNING");
}

class WebBrowserLua : public WebBrowser {
protected:
	void SetUp() override
	{
		// The base set-up comes first, so that the manager exists before the bindings are loaded.
		WebBrowser::SetUp();
		script_interface_psn::load(*lua.env, application());
	}
	test::LuaTestEnvironment lua;
};

TEST_F(WebBrowserLua, the_dialog_is_opened_and_followed_from_lua)
{
	EXPECT_EQ("0", lua.eval("WebBrowser.status()"));
	EXPECT_EQ("true", lua.eval("WebBrowser.open_url('https://example.com/a')"));
	EXPECT_EQ("2", lua.eval("WebBrowser.status()"));
	// One at a time.
	EXPECT_NE(std::string::npos, lua.run("WebBrowser.open_url('https://example.com/b')").find("Browser already running"));
	// Through Lua a second open comes back as error text from run instead of ending the process,
	// and the running page is untouched.
	EXPECT_NE(std::string::npos, lua.run("WebBrowser.open_predetermined_content_url('https://example.com/b', {})")
	                                 .find("Browser already running"));
	EXPECT_EQ("2", lua.eval("WebBrowser.status()"));
	browser::finish();
	psn::update();
	// The Lua expression gives 3 only if the status equals the named constant, so this checks the
	// WebBrowserStatus table as well as the state.
	EXPECT_EQ("3", lua.eval("WebBrowser.status() == WebBrowserStatus.FINISHED and 3 or 0"));

	EXPECT_EQ("true", lua.eval("WebBrowser.open_predetermined_content_url('https://b.example/', {'b.example', "
	                           "'c.example'})"));
	EXPECT_EQ(2u, opened().domains);
	EXPECT_STREQ("c.example", opened().domain[1]);
	browser::finish();
	psn::update();

	// Lua counts from 1, so the number 7 is domain 2. The error comes before anything opens, and
	// the status stays 3.
	EXPECT_NE(std::string::npos,
	          lua.run("WebBrowser.open_predetermined_content_url('https://b.example/', {'b.example', 7})")
	              .find("Domain 2 is not a string"));
	EXPECT_EQ("3", lua.eval("WebBrowser.status()"));
	browser::inject_failure("open", browser::ERROR_PARAM);
	EXPECT_EQ("false", lua.eval("WebBrowser.open_url('https://example.com/a')"));

	// Without the dialog nothing opens, and nothing is raised.
	psn::shutdown();
	EXPECT_EQ("false", lua.eval("WebBrowser.open_url('https://example.com/a')"));
	EXPECT_EQ("false", lua.eval("WebBrowser.open_predetermined_content_url('https://example.com/a', {})"));
	EXPECT_EQ("0", lua.eval("WebBrowser.status()"));
}

}  // namespace
