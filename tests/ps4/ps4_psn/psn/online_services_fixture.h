#pragma once
// The online services set up from settings text over freshly reset platform
// stand-ins, shut down at the end of the test.

#include "application/application.h"
#include "foundation/config/const_config.h"
#include "platform/http/http.h"
#include "platform/invitation_dialog/invitation_dialog.h"
#include "platform/net_pool/net_pool.h"
#include "platform/netctl/netctl.h"
#include "platform/np/np.h"
#include "platform/np_auth/np_auth.h"
#include "platform/np_matching2/np_matching2.h"
#include "platform/np_score/np_score.h"
#include "platform/np_trophy/np_trophy.h"
#include "platform/np_tus/np_tus.h"
#include "platform/np_webapi/np_webapi.h"
#include "platform/pad/virtual_pad.h"
#include "platform/ssl/ssl.h"
#include "platform/system/system.h"
#include "platform/voice/voice.h"
#include "platform/web_browser_dialog/web_browser_dialog.h"
#include "ps4/ps4_psn/psn/psn.h"
#include "tests/foundation/thread/threading_setup.h"
#include "tests/support/frozen_settings.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron::test {

inline void reset_online_stand_ins()
{
	platform::pad::virtual_pad::reset();
	platform::np::reset();
	platform::np_auth::reset();
	platform::np_matching2::reset();
	platform::netctl::reset();
	platform::invitation_dialog::reset();
	platform::web_browser_dialog::reset();
	platform::np_trophy::reset();
	platform::np_score::reset();
	platform::np_tus::reset();
	platform::np_webapi::reset();
	platform::http::reset();
	platform::ssl::reset();
	platform::net_pool::reset();
	platform::voice::reset();
	platform::system::clear_injected_failures();
}

class OnlineServices : public testing::Test {
protected:
	void SetUp() override
	{
		reset_online_stand_ins();
		platform::np_trophy::set_root(_state.c_str());
		platform::np_score::set_root(_state.c_str());
		platform::np_tus::set_root(_state.c_str());
	}
	void TearDown() override
	{
		psn::shutdown();
		reset_online_stand_ins();
		platform::np_trophy::set_root(nullptr);
		platform::np_score::set_root(nullptr);
		platform::np_tus::set_root(nullptr);
	}

	void set_up(const char* settings_text = "ps4 = {}\n")
	{
		Settings settings(settings_text);
		ConstConfigItem root = settings.root();
		psn::setup(*_threads.manager, root, application());
	}

	// Set-up takes the application for managers that are not made here and
	// for the web API's resource manager, which reads as none from this
	// zeroed storage: no session images in these tests.
	Application& application() { return *reinterpret_cast<Application*>(_application_storage); }

	ThreadingSetup _threads;
	// What the back end keeps on disk.
	io_test::TempDirectory _state;
	alignas(Application) unsigned char _application_storage[sizeof(Application)] = {};
};

}  // namespace kelvaron::test
