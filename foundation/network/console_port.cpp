/*
 * Forwards each call to whichever console server exists at that moment, looked up anew each time,
 * so the port holds no pointer that could outlive the server.
 */
#include "foundation/network/console_port.h"

#include "foundation/network/console_server.h"

namespace kelvaron::console_port {

namespace console_port_internal {

class ServerPort : public ConsolePort {
public:
	void hook_receiver(const char* type, Receiver f, void* data) override
	{
		// Without a server the receiver is dropped, not stored, so it has to be hooked again once
		// one exists.
		if (ConsoleServer* server = console_server::get())
			server->hook_receiver(type, f, data);
	}
	void unhook_receiver(const char* type) override
	{
		if (ConsoleServer* server = console_server::get())
			server->unhook_receiver(type);
	}
	void send(const DynamicConfigValue& message) override
	{
		if (ConsoleServer* server = console_server::get())
			server->send(message);
	}
	void update() override
	{
		if (ConsoleServer* server = console_server::get())
			server->update();
	}
	bool has_clients() override
	{
		ConsoleServer* server = console_server::get();
		return server && !server->no_connected_clients();
	}
};

}  // namespace console_port_internal

ConsolePort& server()
{
	// Built on the first call and shared by all callers.
	static console_port_internal::ServerPort port;
	return port;
}

}  // namespace kelvaron::console_port
