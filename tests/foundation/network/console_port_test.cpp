// The console server's port: without a server it receives, sends and pumps
// nothing; with one, receivers, sending, pumping and the connected tools all go
// through to it.

#include "foundation/network/console_port.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "tests/foundation/network/loopback_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

struct Received {
	std::vector<std::string> types;

	static void receive(void* data, DynamicConfigValue& m)
	{
		static_cast<Received*>(data)->types.push_back(m["type"].is_string() ? m["type"].to_string_unsafe() : "");
	}
};

DynamicConfigValue message_of_type(const char* type)
{
	DynamicConfigValue v(memory_globals::default_allocator());
	v.set_empty_object();
	v["type"] = type;
	return v;
}

TEST(ConsolePort, WithoutAServerNothingIsReceivedAndNoToolIsConnected)
{
	ASSERT_FALSE(console_server::exists());
	ConsolePort& port = console_port::server();
	Received received;
	port.hook_receiver("known", &Received::receive, &received);
	DynamicConfigValue message = message_of_type("known");
	port.send(message);
	port.update();
	EXPECT_FALSE(port.has_clients());
	port.unhook_receiver("known");
	EXPECT_TRUE(received.types.empty());
}

TEST(ConsolePort, ReceiversSendingAndPumpingGoToTheProcessServer)
{
	console_server::init(0);
	ConsolePort& port = console_port::server();
	Received received;
	port.hook_receiver("known", &Received::receive, &received);
	EXPECT_FALSE(port.has_clients());

	test::LoopbackPeer tool = test::LoopbackPeer::connect_to(console_server::get()->socket_address().port());
	for (int i = 0; i < 1000 && !port.has_clients(); ++i)
		port.update();
	EXPECT_TRUE(port.has_clients());

	ASSERT_TRUE(tool.write(test::console_frame(R"({"type":"known"})")));
	for (int i = 0; i < 1000 && received.types.empty(); ++i)
		port.update();
	EXPECT_EQ(std::vector<std::string>{"known"}, received.types);

	port.send(message_of_type("reply"));
	std::string frame;
	ASSERT_TRUE(tool.read_frame(frame, [&] { port.update(); }));
	EXPECT_NE(std::string::npos, test::LoopbackPeer::json_of(frame).find("\"reply\""));

	// The server refuses a second receiver for a type: hooking again shows the first went.
	port.unhook_receiver("known");
	port.hook_receiver("known", &Received::receive, &received);
	port.unhook_receiver("known");
	console_server::shutdown();
	EXPECT_FALSE(port.has_clients());
}

}  // namespace
}  // namespace kelvaron
