// Feeds the Lua receive side of remote procedure messages the blocks a peer
// could send: each message's index, its session id when it is session bound,
// then its arguments of every parameter type, read into Lua values and
// handed to the callback object's method of the message's name. Nothing a
// peer sends may read outside the block, leave values on the Lua stack or
// stop the program.
//
// Input: the first byte picks the callback object (0: every method, 1: none,
// 2: nil, 3: methods that raise); the rest is one block, messages each behind
// the type byte 0, as the connection delivers them.

#include "application/network/network_config.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/network/network_bit_stream.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/network_config_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// "all": every parameter type but the resource id, an array of arrays
// among them; "bound": session bound; "odd": a resource id, which Lua
// cannot take.
datagen::NetworkConfigRecord record()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord small{"small", datagen::NET_INT, 4};
	small.data0 = static_cast<uint32_t>(-8);
	datagen::NetParameterRecord spot = datagen::net_float("spot", -100.0f, 100.0f, 16);
	spot.type = datagen::NET_VECTOR3;
	c.parameters = {small,
	                datagen::net_float("unit", 0.0f, 1.0f, 8),
	                {"text", datagen::NET_STRING, 0},
	                {"big", datagen::NET_UINT64, 64},
	                {"flag", datagen::NET_BOOL, 1},
	                datagen::net_array("flags", 4, 3),
	                spot,
	                {"turn", datagen::NET_QUATERNION, 32},
	                datagen::net_array("rows", 5, 2),
	                {"name", datagen::NET_RESOURCE_ID, 64},
	                datagen::net_float("raw", 0.0f, 0.0f, 32),
	                datagen::net_float("half", -1.0f, 1.0f, 16)};
	c.messages = {{"all", true, false, 1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}},
	              {"bound", true, true, 1.0f, {1}},
	              {"odd", true, false, 1.0f, {9}},
	              {"none", false, false, 1.0f, {}}};
	return c;
}

const NetworkConfig& config()
{
	static NetworkConfig* nc = nullptr;
	if (!nc) {
		static datagen::Bytes bytes = datagen::network_config(record());
		Allocator& a = memory_globals::default_allocator();
		SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		nc = static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("fuzz/net"), archive, a, nullptr));
		if (network_config::check(*nc))
			abort();
	}
	return *nc;
}

lua_resource::Stored no_scripts(void*, IdString64) { return lua_resource::Stored(); }

const char* const OBJECTS[] = {
    ("return { all = function(self, from, ...) local n = select('#', ...) end, bound = function() end, "
     "odd = function() end, none = function() end }"),
    "return {}",
    "return nil",
    "return { all = function() error('raised') end, none = function() error('raised') end }",
};

unsigned index_of(const char* name)
{
	const Message* m = lookup_message(&config(), IdString32(name));
	return static_cast<unsigned>(m - config().messages.begin());
}

// A block of well-formed messages, as a peer's writer makes them.
std::vector<uint8_t> seed(unsigned object)
{
	char buffer[1200];
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, static_cast<unsigned char>(object));
	pack<unsigned char>(out, 0);
	pack<unsigned char>(out, static_cast<unsigned char>(index_of("all")));
	pack_bits(out, 3, 4);
	pack_float(out, 0.5f, 0.0f, 1.0f, 8);
	pack_bits(out, 2, 11);
	pack_complete_byte(out);
	pack_bytes(out, "hi", 2);
	pack_bytes(out, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
	pack_bits(out, 1, 1);
	pack_bits(out, 2, 2);
	pack_bits(out, 1, 1);
	pack_bits(out, 0, 1);
	for (int i = 0; i < 3; ++i)
		pack_float(out, 1.0f, -100.0f, 100.0f, 16);
	pack_quaternion(out, Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, 32);
	pack_bits(out, 1, 2);
	pack_bits(out, 1, 2);
	pack_bits(out, 1, 1);
	pack_float(out, 3.0f, 0.0f, 0.0f, 32);
	pack_float(out, 0.25f, -1.0f, 1.0f, 16);
	pack_complete_byte(out);
	pack<unsigned char>(out, 0);
	pack<unsigned char>(out, static_cast<unsigned char>(index_of("bound")));
	pack_bits(out, 9, 16);
	pack_float(out, 0.5f, 0.0f, 1.0f, 8);
	pack_complete_byte(out);
	pack<unsigned char>(out, 0);
	pack<unsigned char>(out, static_cast<unsigned char>(index_of("none")));
	return std::vector<uint8_t>(buffer, buffer + size(out));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_record_reader_once();
	if (!half_globals::_half_lookup)
		half_globals::init();
	std::vector<std::vector<uint8_t>> seeds;
	for (unsigned object = 0; object < 4; ++object)
		seeds.push_back(seed(object));
	fuzz::write_seeds(*argc, *argv, seeds);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	if (!half_globals::_half_lookup)
		half_globals::init();
	if (size < 1)
		return 0;
	static LuaEnvironment* env = nullptr;
	if (!env) {
		env = memory_globals::default_allocator().make_new<LuaEnvironment>(LuaScriptSource{&no_scripts, nullptr});
		env->do_string("function frame() end", IGNORE_ERROR);
	}
	lua_State* L = env->state();
	lua_settop(L, 0);
	// A global call, as each frame makes: the temporaries of the last input expire.
	env->call_global("frame", IGNORE_ERROR);
	lua_settop(L, 0);
	LuaStack object = env->do_string(OBJECTS[data[0] % 4], IGNORE_ERROR);
	if (object.error())
		abort();
	callback::State state{};
	state.L = L;
	state.reference = LuaStack(L).make_script_reference(-1);
	state.config = &config();
	state.session = nullptr;
	lua_settop(L, 0);
	callback::State* s = &state;

	// The block in a buffer of its own size: a read past it is a report.
	std::vector<char> block(data + 1, data + size);
	const char* p = block.data();
	const char* end = p + block.size();
	while (p < end) {
		if (*p++ != 0)
			break;
		const char* next = callback::receive_message_callback(&s, 0xB2, p, static_cast<unsigned>(end - p));
		if (!next)
			break;
		if (next < p || next > end)
			abort();
		p = next;
	}
	if (lua_gettop(L) != 0)
		abort();
	luaL_unref(L, LUA_REGISTRYINDEX, state.reference);
	return 0;
}
