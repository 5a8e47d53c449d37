// The console server's port: without a server it receives, sends and pumps
// nothing; with one, receivers, sending, pumping and the connected tools all go
// through to it.

#include "foundation/network/console_port.h"

#include "foundation/network/console_server.h"
#include "tests/foundation/network/console_messages.h"
#include "tests/foundation/network/loopback_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaron {
namespace {

using test::message_of_type;
using test::Received;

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
