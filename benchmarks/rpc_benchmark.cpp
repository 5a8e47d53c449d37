// A remote procedure message of six arguments (an int of 10 bits, a float of
// [0, 1] in 8 bits, a Vector3 of 16-bit halves, a bool, a short string and a
// 64-bit id as hex) from Lua values to bytes and back into a Lua method
// call, against msgpack-c packing and unpacking the same values, read from
// and pushed to Lua the same way and handed to the same method.
//
// "pack": the Lua values on the stack become the message's bytes (ours: the
// range checks as the values are packed; msgpack-c: the same reads of the
// stack and its packer). "pack/bit_format_floor" is the floor of the bit
// format itself: msgpack-c's reads and checks of the stack, then the same
// bits as ours written by hand for this one message, with no configuration
// to walk; the quantising costs more than msgpack-c's raw floats. "receive": the bytes become the method's arguments and the
// method runs (ours: the receive callback a network frame calls; msgpack-c:
// its unpacker, the same pushes and LuaEnvironment::call). "whole" is both.
// The datagram between them is the connection's, the same for either format,
// and not part of the figure.

#include "application/network/network_config.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/interface/script_rpc.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/network/bit_codec.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/network_bit_stream.h"
#include "tools/datagen/network_config_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <msgpack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kelvaron;

namespace {

NetworkConfig* _config = nullptr;
const Message* _message = nullptr;
LuaEnvironment* _env = nullptr;
int _object = 0;

void set_up()
{
	datagen::NetworkConfigRecord c;
	datagen::NetParameterRecord spot = datagen::net_float("spot", -100.0f, 100.0f, 16);
	spot.type = datagen::NET_VECTOR3;
	c.parameters = {{"count", datagen::NET_INT, 10}, datagen::net_float("unit", 0.0f, 1.0f, 8), spot,
	                {"flag", datagen::NET_BOOL, 1},     {"text", datagen::NET_STRING, 0},
	                {"big", datagen::NET_UINT64, 64}};
	c.messages = {{"hit", true, false, 1.0f, {0, 1, 2, 3, 4, 5}}};
	static datagen::Bytes bytes = datagen::network_config(c);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	_config = static_cast<NetworkConfig*>(game_session_config::load(nullptr, IdString64("bench/net"), archive, a, nullptr));
	_message = &_config->messages[0];
	_env = a.make_new<LuaEnvironment>(LuaScriptSource{});
	_env->do_string("hits = 0 target = { hit = function(self, from, n, f, v, b, s, id) hits = hits + n end } "
	                "function frame() end",
	                IGNORE_ERROR);
	lua_State* L = _env->state();
	lua_settop(L, 0);
	lua_getglobal(L, "target");
	_object = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The six arguments at stack index 1 to 6.
void push_arguments(lua_State* L)
{
	lua_settop(L, 0);
	lua_pushnumber(L, 517);
	lua_pushnumber(L, 0.25);
	LuaStack(L).push_vector3(Vector3{1.5f, -2.0f, 30.0f});
	lua_pushboolean(L, 1);
	lua_pushstring(L, "player_7");
	lua_pushstring(L, "a1b2c3d4e5f60718");
}

unsigned ours_pack(lua_State* L, char* buffer, unsigned capacity)
{
	NetworkBitStream nbs(buffer, capacity);
	// The message's index, the only one of the configuration.
	pack<unsigned char>(nbs, 0);
	script_game_session::pack_arguments(L, 1, *_config, *_message, nbs);
	pack_complete_byte(nbs);
	return size(nbs);
}

struct Buffer {
	char data[256];
	unsigned size = 0;
};

int write_to(void* data, const char* buf, size_t len)
{
	Buffer& b = *static_cast<Buffer*>(data);
	if (b.size + len > sizeof(b.data))
		return -1;
	memcpy(b.data + b.size, buf, len);
	b.size += static_cast<unsigned>(len);
	return 0;
}

// The same reads of the stack, the same checks of the ranges.
unsigned msgpack_pack(lua_State* L, Buffer& out)
{
	out.size = 0;
	msgpack_packer pk;
	msgpack_packer_init(&pk, &out, write_to);
	LuaStack stack(L);
	msgpack_pack_array(&pk, 6);
	const int n = stack.get_int(1);
	if (n < 0 || n > 1023)
		abort();
	msgpack_pack_int(&pk, n);
	const float f = stack.get_float(2);
	if (!(f >= 0.0f && f <= 1.0f))
		abort();
	msgpack_pack_float(&pk, f);
	const Vector3 v = *stack.get_vector3(3);
	msgpack_pack_array(&pk, 3);
	msgpack_pack_float(&pk, v.x);
	msgpack_pack_float(&pk, v.y);
	msgpack_pack_float(&pk, v.z);
	if (stack.get_bool(4))
		msgpack_pack_true(&pk);
	else
		msgpack_pack_false(&pk);
	size_t length = 0;
	const char* s = stack.get_cstring(5, &length);
	msgpack_pack_str(&pk, length);
	msgpack_pack_str_body(&pk, s, length);
	msgpack_pack_uint64(&pk, stack.get_uint64_from_string(6));
	return out.size;
}

// msgpack_pack's reads and checks, and the bits of our message written by
// hand: an int of 10 bits, a code of [0, 1] in 8 bits, three halves, a bit,
// an 11-bit length, a pad and the bytes, a pad and the big-endian u64.
unsigned floor_pack(lua_State* L, char* buffer, unsigned capacity, const bit_codec::FloatCoding& unit)
{
	NetworkBitStream nbs(buffer, capacity);
	pack<unsigned char>(nbs, 0);
	bit_codec::BitWriter w(nbs);
	LuaStack stack(L);
	const int n = stack.get_int(1);
	if (n < 0 || n > 1023)
		abort();
	w.put(static_cast<unsigned>(n), 10);
	const float f = stack.get_float(2);
	if (!(f >= 0.0f && f <= 1.0f))
		abort();
	w.put(bit_codec::float_code(f, unit), 8);
	const Vector3 v = *stack.get_vector3(3);
	if (!(v.x >= -100.0f && v.x <= 100.0f && v.y >= -100.0f && v.y <= 100.0f && v.z >= -100.0f && v.z <= 100.0f))
		abort();
	w.put(float_to_half(v.x) | static_cast<uint32_t>(float_to_half(v.y)) << 16, 32);
	w.put(float_to_half(v.z), 16);
	w.put(stack.get_bool(4) ? 1 : 0, 1);
	size_t length = 0;
	const char* s = stack.get_cstring(5, &length);
	if (length > 2047)
		abort();
	w.put(static_cast<unsigned>(length), 11);
	w.pad();
	w.bytes(s, static_cast<unsigned>(length));
	const unsigned long long u = stack.get_uint64_from_string(6);
	w.pad();
	w.u64_big_endian(u);
	w.pad();
	w.commit(nbs);
	return size(nbs);
}

const bit_codec::FloatCoding& unit_coding()
{
	static const bit_codec::FloatCoding c = bit_codec::float_coding(0.0f, 1.0f, 8, half_globals::_half_lookup);
	return c;
}

void msgpack_receive(lua_State* L, const Buffer& in)
{
	msgpack_unpacked result;
	msgpack_unpacked_init(&result);
	size_t offset = 0;
	if (msgpack_unpack_next(&result, in.data, in.size, &offset) != MSGPACK_UNPACK_SUCCESS)
		abort();
	const msgpack_object_array& a = result.data.via.array;
	LuaStack stack(L);
	lua_rawgeti(L, LUA_REGISTRYINDEX, _object);
	lua_getfield(L, -1, "hit");
	lua_insert(L, -2);
	stack.push_uint64_as_string(0xB2);
	stack.push_double(static_cast<double>(a.ptr[0].via.i64));
	stack.push_double(a.ptr[1].via.f64);
	const msgpack_object_array& v = a.ptr[2].via.array;
	stack.push_vector3(Vector3{static_cast<float>(v.ptr[0].via.f64), static_cast<float>(v.ptr[1].via.f64),
	                           static_cast<float>(v.ptr[2].via.f64)});
	stack.push_bool(a.ptr[3].via.boolean);
	stack.push_string(a.ptr[4].via.str.ptr, a.ptr[4].via.str.size);
	stack.push_uint64_as_string(a.ptr[5].via.u64);
	_env->call(L, HANDLE_ERROR, lua_gettop(L) - 1, 0);
	lua_settop(L, 0);
	msgpack_unpacked_destroy(&result);
}

void ours_receive(lua_State* L, const char* bytes, unsigned n)
{
	callback::State state{};
	state.L = L;
	state.reference = _object;
	state.config = _config;
	callback::State* s = &state;
	if (!callback::receive_message_callback(&s, 0xB2, bytes, n))
		abort();
}

// Temporaries expire as a frame's global call would let them.
void expire(int& calls)
{
	if (++calls == 10000) {
		calls = 0;
		_env->call_global("frame", IGNORE_ERROR);
	}
}

void pack_ours(benchmark::State& state)
{
	lua_State* L = _env->state();
	char buffer[1200];
	push_arguments(L);
	for (auto _ : state) {
		benchmark::DoNotOptimize(ours_pack(L, buffer, sizeof(buffer)));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

void pack_msgpack(benchmark::State& state)
{
	lua_State* L = _env->state();
	Buffer b;
	push_arguments(L);
	for (auto _ : state) {
		benchmark::DoNotOptimize(msgpack_pack(L, b));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

void pack_floor(benchmark::State& state)
{
	lua_State* L = _env->state();
	char buffer[1200];
	const bit_codec::FloatCoding& unit = unit_coding();
	push_arguments(L);
	for (auto _ : state) {
		benchmark::DoNotOptimize(floor_pack(L, buffer, sizeof(buffer), unit));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

void receive_ours(benchmark::State& state)
{
	lua_State* L = _env->state();
	char buffer[1200];
	push_arguments(L);
	const unsigned n = ours_pack(L, buffer, sizeof(buffer));
	lua_settop(L, 0);
	int calls = 0;
	for (auto _ : state) {
		ours_receive(L, buffer, n);
		expire(calls);
	}
	state.SetItemsProcessed(state.iterations());
}

void receive_msgpack(benchmark::State& state)
{
	lua_State* L = _env->state();
	Buffer b;
	push_arguments(L);
	msgpack_pack(L, b);
	lua_settop(L, 0);
	int calls = 0;
	for (auto _ : state) {
		msgpack_receive(L, b);
		expire(calls);
	}
	state.SetItemsProcessed(state.iterations());
}

void whole_ours(benchmark::State& state)
{
	lua_State* L = _env->state();
	char buffer[1200];
	int calls = 0;
	for (auto _ : state) {
		push_arguments(L);
		const unsigned n = ours_pack(L, buffer, sizeof(buffer));
		lua_settop(L, 0);
		ours_receive(L, buffer, n);
		expire(calls);
	}
	state.SetItemsProcessed(state.iterations());
}

void whole_msgpack(benchmark::State& state)
{
	lua_State* L = _env->state();
	Buffer b;
	int calls = 0;
	for (auto _ : state) {
		push_arguments(L);
		msgpack_pack(L, b);
		lua_settop(L, 0);
		msgpack_receive(L, b);
		expire(calls);
	}
	state.SetItemsProcessed(state.iterations());
}

// Both sides must hand the method the same values, or they measure different work.
bool same_values()
{
	lua_State* L = _env->state();
	char buffer[1200];
	Buffer b;
	push_arguments(L);
	const unsigned n = ours_pack(L, buffer, sizeof(buffer));
	msgpack_pack(L, b);
	lua_settop(L, 0);
	_env->do_string("hits = 0", IGNORE_ERROR);
	ours_receive(L, buffer, n);
	msgpack_receive(L, b);
	lua_settop(L, 0);
	lua_getglobal(L, "hits");
	const bool same = lua_tonumber(L, -1) == 2 * 517;
	lua_settop(L, 0);
	if (!same)
		fprintf(stderr, "the two sides call the method with different values\n");
	// The floor must write what ours writes, or it measures something else.
	char floor[1200];
	push_arguments(L);
	const unsigned m = floor_pack(L, floor, sizeof(floor), unit_coding());
	lua_settop(L, 0);
	if (m != n || memcmp(floor, buffer, n) != 0) {
		fprintf(stderr, "the bits written by hand differ from ours\n");
		return false;
	}
	printf("Message bytes: ours %u, msgpack-c %u\n", n, b.size);
	return same;
}

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime ratios (ours / msgpack-c; below 1 means ours is faster; goal <= 1.5 for pack)\n");
	printf("pack: %6.3f    receive: %6.3f    whole: %6.3f\n", r.ratio("pack/ours", "pack/msgpack"),
	       r.ratio("receive/ours", "receive/msgpack"), r.ratio("whole/ours", "whole/msgpack"));
	printf("pack, the bit format's floor / msgpack-c: %6.3f    ours / the floor: %6.3f\n",
	       r.ratio("pack/bit_format_floor", "pack/msgpack"), r.ratio("pack/ours", "pack/bit_format_floor"));
}

}  // namespace

int main(int argc, char** argv)
{
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	half_globals::init();
	set_up();
	if (!same_values())
		return 1;
	benchmark::RegisterBenchmark("pack/ours", pack_ours);
	benchmark::RegisterBenchmark("pack/msgpack", pack_msgpack);
	benchmark::RegisterBenchmark("pack/bit_format_floor", pack_floor);
	benchmark::RegisterBenchmark("receive/ours", receive_ours);
	benchmark::RegisterBenchmark("receive/msgpack", receive_msgpack);
	benchmark::RegisterBenchmark("whole/ours", whole_ours);
	benchmark::RegisterBenchmark("whole/msgpack", whole_msgpack);
	return bench::run_with_ratios(argc, argv, print_ratios);
}
