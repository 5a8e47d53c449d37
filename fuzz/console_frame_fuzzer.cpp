// Bytes from a tool, driven through the console server as a connection
// brings them: a tool connects over loopback, sends the bytes in pieces (the
// first byte sets their size) with the server pumped after each, and closes.
// The server cuts frames, parses their JSON, attaches binary data and
// dispatches each message by its type to receivers that read their fields
// and send the message back, as the engine's receivers reply. Never a crash,
// a read outside the bytes or a hang; a broken stream costs the connection.
// The corpus starts from real frames (seeds written at start-up).

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "foundation/network/socket.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

ConsoleServer* server = nullptr;

// Reads what the engine's receivers read, then replies with the message.
void receive(void*, DynamicConfigValue& m)
{
	unsigned n = 0;
	const DynamicConfigValue& args = m["arg"];
	for (unsigned i = 0; i < args.size(); ++i)
		n += args[i].is_string() ? 1 : 0;
	for (const char* key : {"command", "script", "message", "string", "variable-name"})
		n += m[key].is_string() ? 1 : 0;
	const DynamicConfigValue& data = m["binary-data"];
	if (data.is_data())
		n += data.to_data_unsafe().size();
	volatile unsigned sink = n;
	(void)sink;
	server->send(m);
}

const char* const TYPES[] = {"command", "script", "script-binary", "lua_debugger", "boot_command", "localizer"};

void init()
{
	fuzz::init_returning_once();
	network_init::init();
	server = memory_globals::default_allocator().make_new<ConsoleServer>(0);
	for (const char* type : TYPES)
		server->hook_receiver(type, &receive, nullptr);
}

std::vector<uint8_t> frames(uint8_t piece, const std::vector<std::pair<std::string, std::string>>& messages)
{
	Array<char> out(memory_globals::default_allocator());
	for (const auto& [json, data] : messages)
		console_protocol::build_frame(json.data(), unsigned(json.size()), data.data(), unsigned(data.size()), out);
	std::vector<uint8_t> bytes{piece};
	bytes.insert(bytes.end(), out.begin(), out.end());
	return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_once();
	const std::vector<std::vector<uint8_t>> seeds = {
	    frames(63, {{R"({"type":"command","command":"help"})", ""}}),
	    frames(63, {{R"j({"type":"script","script":"print(1+2)"})j", ""}}),
	    frames(5, {{R"({"type":"command","command":"reboot","arg":["-ini","other"]})", ""},
	               {R"({"type":"command","command":"refresh"})", ""}}),
	    frames(63, {{R"({"type":"lua_debugger","command":"set_breakpoints","breakpoints":{"boot.lua":[12]}})", ""},
	                {R"({"type":"lua_debugger","command":"continue"})", ""}}),
	    frames(63, {{R"({"type":"lua_debugger","command":"expand_table","table_path":{"level":0,"local":"t",)"
	                 R"("path":[1,2]},"var_scope":"local","node_index":3,"local_num":1})",
	                 ""}}),
	    frames(63, {{R"({"type":"boot_command","message":"script_debugger_connected"})", ""}}),
	    frames(63, {{R"({"type":"localizer","message":"override","translations":{"a":"b"}})", ""}}),
	    frames(17, {{R"({"type":"script-binary","variable-name":"blob"})", std::string("\x00\x01\x02\xff", 4)}}),
	    frames(63, {{"type = \"command\" command = \"help\" arg = [1 2.5 \"x\"]", ""}}),
	    frames(1, {{R"j({"type":"script","script":"print(\"\u00e9\\t\")"})j", ""}}),
	};
	fuzz::write_seeds(*argc, *argv, seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (!server)
		init();
	if (size == 0)
		return 0;
	const unsigned piece = 1 + data[0] % 64;
	Socket tool(Socket::TCP);
	if (!tool.connect_within(server->socket_address(), 5.0f))
		abort();
	for (int i = 0; i < 10000 && server->num_connected_clients() == 0; ++i)
		server->update();
	if (server->num_connected_clients() != 1)
		abort();
	for (size_t at = 1; at < size && server->num_connected_clients() == 1; at += piece) {
		const int n = static_cast<int>(size - at < piece ? size - at : piece);
		if (tool.send(data + at, n) != n)
			break;
		server->update();
	}
	tool.close();
	for (int i = 0; i < 10000 && server->num_connected_clients() != 0; ++i)
		server->update();
	if (server->num_connected_clients() != 0)
		abort();
	return 0;
}
