#pragma once
// The console pad and the input manager are tested on the virtual pad: each
// test starts with no users, no injected failures and the pad library started.

#include "engine/input/ps4_pad.h"
#include "foundation/memory/memory_globals.h"
#include "platform/pad/pad.h"
#include "platform/pad/virtual_pad.h"
#include "platform/system/system.h"

#include <gtest/gtest.h>

namespace kelvaron::test {

class VirtualPadTest : public testing::Test {
protected:
	// Before the members of a test's fixture, which may be pads.
	VirtualPadTest()
	{
		platform::pad::virtual_pad::reset();
		platform::pad::clear_injected_failures();
		platform::system::clear_injected_failures();
		init_ps4pad();
	}
	~VirtualPadTest() override
	{
		platform::pad::virtual_pad::reset();
		platform::pad::clear_injected_failures();
		platform::system::clear_injected_failures();
	}

	// A pad at rest: sticks centred, nothing pressed, upright, connected.
	static platform::pad::PadData rest()
	{
		platform::pad::PadData d{};
		d.left_stick = {127, 127};
		d.right_stick = {127, 127};
		d.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
		d.connected = true;
		return d;
	}

	// Signs the user in and hands the program the event, as a frame would.
	static void sign_in(platform::pad::UserId user)
	{
		platform::pad::virtual_pad::login(user);
		platform::system::UserServiceEvent event;
		while (platform::system::user_service_get_event(&event) == 0) {
		}
	}

	static Allocator& allocator() { return memory_globals::default_allocator(); }
};

}  // namespace kelvaron::test
