#pragma once
// ConsolePort: the developer console as code outside its server uses it
// (receivers, sending, pumping, whether a tool is connected), so that the
// application, the game and the Lua debugger run against the process's server
// or against a stand-in.

namespace kelvaron {

class DynamicConfigValue;

class ConsolePort {
public:
	using Receiver = void (*)(void* data, DynamicConfigValue& message);

	virtual ~ConsolePort() = default;
	// Messages of the type go to f from now on, in place of any earlier receiver.
	virtual void hook_receiver(const char* type, Receiver f, void* data) = 0;
	// Messages of the type go nowhere from now on.
	virtual void unhook_receiver(const char* type) = 0;
	// Queues the message for every connected tool.
	virtual void send(const DynamicConfigValue& message) = 0;
	// Reads and dispatches whatever the tools sent.
	virtual void update() = 0;
	// Whether a tool is connected.
	virtual bool has_clients() = 0;
};

namespace console_port {

// The port of the process's console server: everything goes to the server while
// one exists; without one nothing is received and no tool counts as connected.
ConsolePort& server();

}  // namespace console_port

}  // namespace kelvaron
