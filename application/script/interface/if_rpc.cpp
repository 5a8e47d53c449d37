// Remote procedure messages from Lua: the RPC table's senders, which check
// every argument against its parameter before anything is packed, and the
// receive side, which reads a peer's message as outside input (bounded by the
// block it came in, checked after every parameter) and calls the callback
// object's method of the message's name; and the game-object events.

#include "application/network/endpoint.h"
#include "application/network/field_codec.h"
#include "application/network/field_plan.h"
#include "application/network/i_connection.h"
#include "application/network/i_game_session.h"
#include "application/network/message_type.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "application/network/network_log.h"
#include "application/script/interface/if_network.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/interface/script_rpc.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/bit_codec.h"
#include "foundation/network/network_bit_stream.h"
#include "foundation/profiler/profile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace if_rpc_internal {

using namespace script_network_support;
using namespace bit_codec;

// The packed message: index byte, session id, arguments and fill.
constexpr unsigned MESSAGE_BUFFER = 1200;

// A message's name as text: a 64-byte name has no terminator.
struct MessageName {
	explicit MessageName(const Message& m)
	{
		memcpy(text, m.name, Message::MAX_NAME_LENGTH);
		text[Message::MAX_NAME_LENGTH] = 0;
	}
	char text[Message::MAX_NAME_LENGTH + 1];
};

[[noreturn, gnu::cold]] void refuse_float(lua_State* L, unsigned index, float v, const FloatCoding& f, const char* component)
{
	if (component)
		raise_formatted(L, "Failed to pack parameter %u (%f) as float %s in Vector3 [%f..%f]", index, v, component, f.min,
		                f.max);
	raise_formatted(L, "Failed to pack parameter %u (%f) as float [%f..%f]", index, v, f.min, f.max);
}

[[gnu::always_inline]] inline void check_float(lua_State* L, unsigned index, float v, const FloatCoding& f,
                                               const char* component)
{
	if (!in_range(v, f))
		refuse_float(L, index, v, f, component);
}

// The step of argument i: the message's plan, made when the configuration
// loaded, or else made into `made`.
const FieldStep& argument_step(const NetworkConfig& nc, const Message& m, unsigned i, FieldStep& made)
{
	if (m.plan.size() == m.parameters.size())
		return m.plan[i];
	made = field_step(nc, nc.parameters[m.parameters[i]], 0);
	return made;
}

// Checks the value at `at` against its parameter and writes it, in the bits
// the codec's readers take; raises what the value fails on. What is written
// goes only into the caller's buffer, so a value refused after others were
// written leaves nothing behind.
template <class W>
void pack_argument(lua_State* L, int at, unsigned index, const NetworkConfig& nc, const FieldStep& s, W& w,
                   unsigned depth);

// The int at `at` as its offset from the parameter's min, which the low
// s.bits bits of the result carry; raises what the range refuses.
[[gnu::always_inline]] inline unsigned int_argument(LuaStack& stack, int at, unsigned index, const FieldStep& s)
{
	const double d = stack.get_double(at);
	const int64_t min = s.int_min;
	const int64_t max = int_top(s.int_min, s.bits);
	// Truncated toward zero, as a cast would, but in 64 bits: a number
	// beyond 32 bits is out of every range rather than undefined.
	const double t = __builtin_trunc(d);
	if (!(t >= static_cast<double>(min) && t <= static_cast<double>(max) && t >= INT32_MIN && t <= INT32_MAX))
		raise_formatted(stack.state(), "Failed to pack parameter %u (%lld) as integer [%lld..%lld]", index,
		                static_cast<long long>(t >= -9.2e18 && t <= 9.2e18 ? t : 0), static_cast<long long>(min),
		                static_cast<long long>(max));
	return static_cast<unsigned>(static_cast<int32_t>(t)) - static_cast<unsigned>(s.int_min);
}

[[gnu::always_inline]] inline float float_argument(LuaStack& stack, int at, unsigned index, const FloatCoding& f)
{
	const float v = stack.get_float(at);
	check_float(stack.state(), index, v, f, nullptr);
	return v;
}

// All three components are checked before any is written.
[[gnu::always_inline]] inline Vector3 vector3_argument(LuaStack& stack, int at, unsigned index, const FloatCoding& f)
{
	const Vector3 v = *stack.get_vector3(at);
	lua_State* L = stack.state();
	check_float(L, index, v.x, f, "x");
	check_float(L, index, v.y, f, "y");
	check_float(L, index, v.z, f, "z");
	return v;
}

// The kinds and forms without an op of their own, and kinds no argument has.
template <class W>
[[gnu::always_inline]] inline void pack_other_argument(LuaStack& stack, int at, unsigned index, const FieldStep& s,
                                                       W& w)
{
	lua_State* L = stack.state();
	const FloatCoding& f = s.coding;
	switch (s.kind) {
	// Wider than 32 bits.
	case FieldStep::INT: w.put(int_argument(stack, at, index, s), s.bits); break;
	// Raw floats, or no form; put_float writes what the form has.
	case FieldStep::FLOAT: put_float(w, float_argument(stack, at, index, f), f); break;
	case FieldStep::VECTOR3: {
		const Vector3 v = vector3_argument(stack, at, index, f);
		put_float(w, v.x, f);
		put_float(w, v.y, f);
		put_float(w, v.z, f);
		break;
	}
	case FieldStep::QUATERNION: {
		const Quaternion& q = stack.get_finite_quaternion(at);
		const float c[4] = {q.x, q.y, q.z, q.w};
		const SmallestThree three(reinterpret_cast<const char*>(c));
		for (unsigned k = 0; k < 3; ++k)
			if (!in_range(three.other(k), f))
				raise_formatted(L, "Failed to pack parameter %u, Quaternion(%f, %f, %f, %f) is not of unit length",
				                index, q.x, q.y, q.z, q.w);
		put_quaternion(w, three, f);
		break;
	}
	case FieldStep::STRING: {
		size_t n = 0;
		const char* text = stack.get_cstring(at, &n);
		if (n > MAX_STRING_PARAMETER_LENGTH)
			raise_formatted(L, "Failed to pack parameter %u, too many characters in string with max length %u", index,
			                MAX_STRING_PARAMETER_LENGTH);
		w.put(static_cast<unsigned>(n), 11);
		w.pad();
		w.bytes(text, static_cast<unsigned>(n));
		break;
	}
	default: raise_formatted(L, "Unknown parameter type");
	}
}

// Every kind but arrays, inlined into the loop over the arguments so that the
// writer stays in registers. The common ops make their value's bits, at most
// a put's, and share one put after the switch: the writer's registers, brought
// back from around the Lua calls, are tested for room once per argument.
template <class W>
[[gnu::always_inline]] inline void pack_scalar_argument(LuaStack& stack, int at, unsigned index, const FieldStep& s,
                                                        W& w)
{
	static_assert(W::MOST_PUT_BITS >= 48, "a vector of halves goes in one put");
	const FloatCoding& f = s.coding;
	uint64_t v;
	unsigned n;
	switch (s.op) {
	case FieldStep::OP_BOOL:
		v = stack.get_bool(at) ? 1 : 0;
		n = 1;
		break;
	// At most 32 bits.
	case FieldStep::OP_INT:
		v = int_argument(stack, at, index, s) & low_bits(s.bits);
		n = s.bits;
		break;
	case FieldStep::OP_FLOAT_HALF:
		v = float_to_half(float_argument(stack, at, index, f));
		n = 16;
		break;
	case FieldStep::OP_FLOAT_CODE:
		v = float_code(float_argument(stack, at, index, f), f);
		n = f.bits;
		break;
	case FieldStep::OP_VECTOR3_HALF: {
		const Vector3 x = vector3_argument(stack, at, index, f);
		v = float_to_half(x.x) | static_cast<uint64_t>(float_to_half(x.y)) << 16 |
		    static_cast<uint64_t>(float_to_half(x.z)) << 32;
		n = 48;
		break;
	}
	// Codes lie below 2^bits: nothing is masked.
	case FieldStep::OP_VECTOR3_CODE: {
		const Vector3 x = vector3_argument(stack, at, index, f);
		const uint64_t a = float_code(x.x, f), b = float_code(x.y, f), c = float_code(x.z, f);
		if (3 * f.bits > W::MOST_PUT_BITS) {
			w.put_fitting(a, f.bits);
			w.put_fitting(b, f.bits);
			w.put_fitting(c, f.bits);
			return;
		}
		v = a | b << f.bits | c << (2 * f.bits);
		n = 3 * f.bits;
		break;
	}
	case FieldStep::OP_U64: {
		// A resource id is written alike but is no argument.
		if (s.type != ParameterCommon::UINT_64_TYPE)
			raise_formatted(stack.state(), "Unknown parameter type");
		const unsigned long long u = stack.get_uint64_from_string(at);
		w.pad();
		w.u64_big_endian(u);
		return;
	}
	default: pack_other_argument(stack, at, index, s, w); return;
	}
	w.put_fitting(v, n);
}

template <class W>
void pack_argument(lua_State* L, int at, unsigned index, const NetworkConfig& nc, const FieldStep& s, W& w,
                   unsigned depth)
{
	LuaStack stack(L);
	if (s.kind != FieldStep::ARRAY) {
		pack_scalar_argument(stack, at, index, s, w);
		return;
	}
	{
		const int count = stack.table_size(at);
		if (static_cast<unsigned>(count) > s.max_size)
			raise_formatted(L, "Failed to pack parameter %u, too many elements %d in array with max size %u", index, count,
			                s.max_size);
		if (s.element >= nc.parameters.size() || depth > nc.parameters.size())
			raise_formatted(L, "Unknown parameter type");
		w.put(static_cast<unsigned>(count), s.bits);
		const FieldStep e = field_step(nc, nc.parameters[s.element], 0);
		for (int i = 1; i <= count; ++i) {
			lua_rawgeti(L, at, i);
			pack_argument(L, lua_gettop(L), index, nc, e, w, depth + 1);
			lua_pop(L, 1);
		}
	}
}

void log_float(StringStream& log, float v) { log.printf("%g", static_cast<double>(v)); }

void log_float(StringStream* log, float v)
{
	if (log)
		log_float(*log, v);
}

// The value at `at`, which passed pack_argument, as the message log shows it.
void describe_argument(lua_State* L, int at, const NetworkConfig& nc, const Parameter& p, StringStream& log)
{
	LuaStack stack(L);
	switch (p.type) {
	case ParameterCommon::BOOL_TYPE: log << (lua_toboolean(L, at) ? "true" : "false"); break;
	case ParameterCommon::INT_TYPE: log.printf("%i", static_cast<int32_t>(lua_tonumber(L, at))); break;
	case ParameterCommon::FLOAT_TYPE: log_float(log, static_cast<float>(lua_tonumber(L, at))); break;
	case ParameterCommon::VECTOR3_TYPE: {
		const Vector3 v = *stack.get_vector3(at);
		log.printf("Vector3(%g, %g, %g)", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
		break;
	}
	case ParameterCommon::QUATERNION_TYPE: {
		const Quaternion q = *stack.get_quaternion(at);
		log.printf("Quat(%g, %g, %g, %g)", static_cast<double>(q.x), static_cast<double>(q.y), static_cast<double>(q.z),
		           static_cast<double>(q.w));
		break;
	}
	case ParameterCommon::STRING_TYPE: log << "\"" << lua_tostring(L, at) << "\""; break;
	case ParameterCommon::UINT_64_TYPE: log << lua_tostring(L, at); break;
	case ParameterCommon::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		const unsigned count = static_cast<unsigned>(lua_objlen(L, at));
		log << "[";
		for (unsigned i = 1; i <= count; ++i) {
			if (i > 1)
				log << ", ";
			lua_rawgeti(L, at, static_cast<int>(i));
			describe_argument(L, lua_gettop(L), nc, nc.parameters[a.element], log);
			lua_pop(L, 1);
		}
		log << "]";
		break;
	}
	default: break;
	}
}

// The message of the current configuration a sender stands for.
const Message* sender_message(lua_State* L, const NetworkConfig& nc)
{
	const IdString32 id(static_cast<unsigned>(lua_tonumber(L, LuaStack::up_value(1))));
	const Message* m = lookup_message(&nc, id);
	if (!m)
		luaL_error(L, "Unknown rpc message %s", lua_tostring(L, LuaStack::up_value(2)));
	return m;
}

// Reads one parameter from a peer's message and pushes it. False, with
// nothing pushed, when the bytes are no such value.
bool push_received(lua_State* L, const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns,
                   StringStream* log, unsigned depth, const char*& unknown)
{
	LuaStack stack(L);
	alignas(8) char value[16] = {};
	// Values of a fixed size come whole from the parameter codec.
	switch (p.type) {
	case ParameterCommon::BOOL_TYPE:
	case ParameterCommon::INT_TYPE:
	case ParameterCommon::FLOAT_TYPE:
	case ParameterCommon::VECTOR3_TYPE:
	case ParameterCommon::QUATERNION_TYPE:
	case ParameterCommon::RESOURCE_ID_TYPE:
	case ParameterCommon::UINT_64_TYPE:
		unpack_parameter(value, nc, p, ns);
		if (ns.error)
			return false;
		break;
	default: break;
	}
	switch (p.type) {
	case ParameterCommon::BOOL_TYPE:
		stack.push_bool(value[0] != 0);
		if (log)
			*log << (value[0] ? "true" : "false");
		return true;
	case ParameterCommon::INT_TYPE: {
		int32_t v;
		memcpy(&v, value, 4);
		stack.push_double(v);
		if (log)
			log->printf("%i", v);
		return true;
	}
	case ParameterCommon::FLOAT_TYPE: {
		float v;
		memcpy(&v, value, 4);
		stack.push_float(v);
		log_float(log, v);
		return true;
	}
	case ParameterCommon::VECTOR3_TYPE: {
		float c[3];
		memcpy(c, value, sizeof(c));
		stack.push_vector3(Vector3{c[0], c[1], c[2]});
		if (log)
			log->printf("Vector3(%g, %g, %g)", static_cast<double>(c[0]), static_cast<double>(c[1]),
			            static_cast<double>(c[2]));
		return true;
	}
	case ParameterCommon::QUATERNION_TYPE: {
		float c[4];
		memcpy(c, value, sizeof(c));
		stack.push_quaternion(Quaternion{c[0], c[1], c[2], c[3]});
		if (log)
			log->printf("Quat(%g, %g, %g, %g)", static_cast<double>(c[0]), static_cast<double>(c[1]),
			            static_cast<double>(c[2]), static_cast<double>(c[3]));
		return true;
	}
	case ParameterCommon::STRING_TYPE: {
		const unsigned n = unpack_bits(ns, 11);
		unpack_complete_byte(ns);
		check_capacity(ns, n);
		if (ns.error)
			return false;
		stack.push_string(ns.p, n);
		ns.p += n;
		if (log)
			*log << "\"" << lua_tostring(L, -1) << "\"";
		return true;
	}
	case ParameterCommon::UINT_64_TYPE: {
		uint64_t v;
		memcpy(&v, value, 8);
		stack.push_uint64_as_string(v);
		if (log)
			log->printf("%016llx", static_cast<unsigned long long>(v));
		return true;
	}
	// Scripts cannot send one, but another peer may: it reaches the script
	// as an object field of the kind reads back, its 16 hexadecimal digits.
	case ParameterCommon::RESOURCE_ID_TYPE: {
		uint64_t v;
		memcpy(&v, value, 8);
		push_resource_id(stack, v);
		if (log)
			*log << lua_tostring(L, -1);
		return true;
	}
	case ParameterCommon::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		if (a.element >= nc.parameters.size() || depth > nc.parameters.size()) {
			unknown = "Unknown parameter type";
			return false;
		}
		const unsigned count = unpack_bits(ns, bits_to_store_unsigned(a.max_size));
		// No sender writes more than max_size elements.
		if (ns.error || count > a.max_size)
			return false;
		int t = stack.push_new_table();
		if (log)
			*log << "[";
		for (unsigned i = 1; i <= count; ++i) {
			if (log && i > 1)
				*log << ", ";
			if (!push_received(L, nc, nc.parameters[a.element], ns, log, depth + 1, unknown)) {
				lua_pop(L, 1);
				return false;
			}
			stack.set_table_index(t, static_cast<int>(i));
		}
		if (log)
			*log << "]";
		return true;
	}
	default: unknown = "Unknown parameter type"; return false;
	}
}

// Reads past one parameter as a sender could have laid it out, whatever its
// value: an array of more elements than it may hold is read to its last.
// False when the bytes end first.
bool skip_received(const NetworkConfig& nc, const Parameter& p, NetworkBitStream& ns, unsigned depth)
{
	if (p.type != ParameterCommon::ARRAY_TYPE) {
		skip_parameter(nc, p, ns);
		return !ns.error;
	}
	const ArrayParameter a = array_parameter(p);
	if (a.element >= nc.parameters.size() || depth > nc.parameters.size())
		return false;
	const unsigned count = unpack_bits(ns, bits_to_store_unsigned(a.max_size));
	for (unsigned i = 0; i < count && !ns.error; ++i)
		if (!skip_received(nc, nc.parameters[a.element], ns, depth + 1))
			return false;
	return !ns.error;
}

void fail(callback::State& s, const char* format, const char* name)
{
	if (s.failed)
		return;
	s.failed = true;
	snprintf(s.error, sizeof(s.error), format, name);
}

struct Delivery {
	callback::State* s;
	const NetworkConfig* nc;
	const Message* m;
	const char* name;
	NetworkBitStream* ns;
	PeerId sender;
	bool called;
	// Read past without a call: a message whose values no sender writes.
	bool dropped;
	const char* next;
};

// Pushes the method, its self, the sender and the arguments, then calls it.
int deliver_message(lua_State* L)
{
	Delivery& d = *static_cast<Delivery*>(lua_touserdata(L, 1));
	lua_settop(L, 0);
	callback::State& s = *d.s;
	const Message& m = *d.m;
	luaL_checkstack(L, static_cast<int>(m.parameters.size()) + 8, "RPC arguments");
	LuaStack stack(L);
	stack.push_script_reference(s.reference);
	if (lua_isnil(L, -1)) {
		fail(s, "%s", "RPC callback object is nil.");
		return 0;
	}
	lua_getfield(L, -1, d.name);
	if (lua_isnil(L, -1)) {
		fail(s, "Missing RPC callback function \"%s\".", d.name);
		return 0;
	}
	lua_insert(L, -2);
	stack.push_uint64_as_string(d.sender);

	const bool logging_on = network_log(NETWORK_LOG_MESSAGES);
	const NetworkBitStream arguments = *d.ns;
	bool read = true;
	const char* unknown = nullptr;
	{
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		StringStream text(ta);
		StringStream* log = logging_on ? &text : nullptr;
		for (unsigned i = 0; i < m.parameters.size() && read; ++i) {
			if (log && i > 0)
				text << ", ";
			read = push_received(L, *d.nc, d.nc->parameters[m.parameters[i]], *d.ns, log, 0, unknown);
		}
		if (read && log)
			logging::info("Network", "%llx -> %s(%s)", static_cast<unsigned long long>(d.sender), d.name, text.c_str());
	}
	if (!read) {
		if (unknown) {
			fail(s, "%s", unknown);
			return 0;
		}
		// Read past as it was laid out, the message is dropped alone: the
		// messages behind it in the block are another's to lose.
		bool skipped = !d.ns->error;
		*d.ns = arguments;
		for (unsigned i = 0; i < m.parameters.size() && skipped; ++i)
			skipped = skip_received(*d.nc, d.nc->parameters[m.parameters[i]], *d.ns, 0);
		if (skipped) {
			d.next = d.ns->p;
			d.dropped = true;
		}
		const MessageWarning kind = skipped ? MALFORMED_MESSAGE_DROPPED : MALFORMED_BLOCK_DROPPED;
		if (network_log(NETWORK_LOG_WARNINGS) && first_message_warning(s.session, d.sender, kind)) {
			if (skipped)
				logging::info("Network", "Malformed message %s from %llx dropped", d.name,
				              static_cast<unsigned long long>(d.sender));
			else
				logging::info("Network", "Malformed message %s from %llx, rest of the block dropped", d.name,
				              static_cast<unsigned long long>(d.sender));
		}
		return 0;
	}
	d.next = d.ns->p;
	d.called = true;
	ErrorContext context("RPC", d.name);
	Profile profile(d.name);
	LuaEnvironment::get(L)->call(L, HANDLE_ERROR, lua_gettop(L) - 1, 0);
	return 0;
}

struct ObjectEvent {
	callback::State* s;
	unsigned id;
	int code;
	PeerId peer;
};

int deliver_event(lua_State* L)
{
	static const char* const methods[] = {"game_object_created",       "game_object_destroyed",
	                                      "game_object_migrated_to_me", "game_object_migrated_away",
	                                      "game_object_sync_done",      "game_session_disconnect"};
	ObjectEvent& e = *static_cast<ObjectEvent*>(lua_touserdata(L, 1));
	lua_settop(L, 0);
	LuaStack stack(L);
	stack.push_script_reference(e.s->reference);
	if (lua_isnil(L, -1)) {
		fail(*e.s, "%s", "Game object callback object is nil.");
		return 0;
	}
	lua_getfield(L, -1, methods[e.code]);
	if (lua_isnil(L, -1)) {
		fail(*e.s, "Missing callback \"%s\" in callback object", methods[e.code]);
		return 0;
	}
	lua_insert(L, -2);
	if (e.code != GAME_OBJECT_SYNC_DONE && e.code != GAME_SESSION_DISCONNECT)
		stack.push_double(e.id);
	stack.push_uint64_as_string(e.peer);
	LuaEnvironment::get(L)->call(L, HANDLE_ERROR, lua_gettop(L) - 1, 0);
	return 0;
}

}  // namespace if_rpc_internal


namespace script_game_session {

using namespace if_rpc_internal;

void pack_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m, NetworkBitStream& nbs)
{
	BitWriter w(nbs);
	const unsigned n = m.parameters.size();
	if (m.plan.size() != n) {
		// No plan: each step made as it comes, through the one writer pack_argument takes.
		FieldStep made;
		for (unsigned i = 0; i < n; ++i) {
			BitWriter through = w;
			pack_argument(L, first + static_cast<int>(i), i + 1, nc, argument_step(nc, m, i, made), through, 0);
			w = through;
		}
		w.commit(nbs);
		return;
	}
	// Apart from the loop above, with no step to choose or make per argument:
	// the step and the writer stay in registers.
	LuaStack stack(L);
	const FieldStep* const plan = m.plan.begin();
	for (unsigned i = 0; i < n; ++i) {
		const FieldStep& s = plan[i];
		if (s.kind == FieldStep::ARRAY) {
			// Through a copy: a writer whose address is never taken stays in registers.
			BitWriter through = w;
			pack_argument(L, first + static_cast<int>(i), i + 1, nc, s, through, 0);
			w = through;
		} else {
			pack_scalar_argument(stack, first + static_cast<int>(i), i + 1, s, w);
		}
	}
	w.commit(nbs);
}

void describe_arguments(lua_State* L, int first, const NetworkConfig& nc, const Message& m, StringStream& log)
{
	for (unsigned i = 0; i < m.parameters.size(); ++i) {
		if (i > 0)
			log << ", ";
		describe_argument(L, first + static_cast<int>(i), nc, nc.parameters[m.parameters[i]], log);
	}
}

// Sends the message the closure stands for: receiver, then the arguments.
int rpc(lua_State* L)
{
	Network* n = network_service();
	if (!n || !n->config())
		return luaL_error(L, "Network not initialized before RPC call");
	const NetworkConfig& nc = *n->config();
	const Message& m = *sender_message(L, nc);
	if (lua_type(L, 1) != LUA_TSTRING)
		return luaL_error(L, "RPC receiver must be a string");
	LuaStack stack(L);
	const PeerId receiver = stack.get_uint64_from_string(1);
	const unsigned index = static_cast<unsigned>(&m - nc.messages.begin());
	KV_ASSERT_TEXT(index < 255, "index >= 0 && index < 255", "");
	IGameSession* session = n->game_session();
	if (m.session_bound) {
		if (!session)
			return luaL_error(L, "Cannot send game session bound RPC without a game session");
		if (session->session_id() == 0)
			return luaL_error(L, "Cannot send game session bound RPC before the peer is in the game session.");
	}
	if (!session && !n->connection())
		return luaL_error(L, "Network must be initialized");
	// An unreliable message waits in a queue of the session's peer.
	if (session && !m.reliable && !session->in_session(receiver))
		return luaL_error(L, "Cannot send the unreliable RPC %s to %s: the peer is not in the game session",
		                  MessageName(m).text, lua_tostring(L, 1));
	const MessageName name(m);
	// Without a session the message goes behind the message type byte.
	char buffer[MESSAGE_BUFFER + 1];
	buffer[0] = MESSAGE_PACKET;
	NetworkBitStream nbs(buffer + 1, MESSAGE_BUFFER);
	pack<unsigned char>(nbs, static_cast<unsigned char>(index));
	if (m.session_bound)
		pack_bits(nbs, session->session_id() & 0xFFFF, 16);
	// Every argument is checked before anything is sent or allocated.
	pack_arguments(L, 2, nc, m, nbs);
	pack_complete_byte(nbs);
	if (nbs.error != 0 || (!session && size(nbs) + 1 > Endpoint::MAX_RELIABLE_MESSAGE_SIZE))
		return luaL_error(L, "RPC %s too large", name.text);
	if (network_log(NETWORK_LOG_MESSAGES)) {
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		StringStream text(ta);
		describe_arguments(L, 2, nc, m, text);
		logging::info("Network", "%s(%s) -> %llx", name.text, text.c_str(), static_cast<unsigned long long>(receiver));
	}
	if (session) {
		const char* refused = session->send_message(receiver, buffer + 1, size(nbs), m.reliable, m.priority);
		if (refused)
			return luaL_error(L, "%s", refused);
	} else {
		n->connection()->send_reliable(receiver, buffer, size(nbs) + 1);
	}
	return 0;
}

// RPC.<name>: a new sender each time.
int index(lua_State* L)
{
	LuaStack stack(L);
	const char* key = stack.get_cstring(2);
	const IdString32 id = stack.get_id_string_32(2);
	Network* n = network_service();
	if (!n || !n->config())
		return luaL_error(L, "Network not initialized before RPC call %s", key);
	if (!lookup_message(n->config(), id))
		return luaL_error(L, "Unknown rpc message %s", key);
	// The id, not the record: the configuration may change while the sender is kept.
	lua_pushnumber(L, id.id());
	lua_pushstring(L, key);
	lua_pushcclosure(L, rpc, 2);
	return 1;
}

}  // namespace script_game_session

namespace callback {

using namespace if_rpc_internal;

const char* receive_message_callback(void* data, PeerId sender, const char* p, unsigned left)
{
	State& s = **static_cast<State**>(data);
	if (s.failed)
		return nullptr;
	const NetworkConfig* nc = s.config;
	if (!nc || !p || left == 0)
		return nullptr;
	// Bounded by the block: a length or count from the peer cannot read past it.
	NetworkBitStream ns(const_cast<char*>(p), left);
	unsigned char index = 0;
	unpack<unsigned char>(ns, index);
	if (ns.error || index >= nc->messages.size())
		return nullptr;
	const Message& m = nc->messages[index];
	const MessageName name(m);
	if (m.session_bound) {
		const unsigned id = unpack_bits(ns, 16);
		if (ns.error)
			return nullptr;
		IGameSession* session = s.session;
		if (!session || id != session->session_id() || !session->in_session(sender)) {
			if (first_message_warning(session, sender, WRONG_SESSION))
				logging::info("Network", "Ignoring message %s from wrong session %x or from non-session peer %llx",
				              name.text, id, static_cast<unsigned long long>(sender));
			skip_rpc_parameters(m, *nc, ns);
			return ns.error ? nullptr : ns.p;
		}
	}
	// Everything that touches Lua runs in a protected call: a metamethod of
	// the callback object or a full pool of temporaries raises there, not
	// through the network code below.
	Delivery d{&s, nc, &m, name.text, &ns, sender, false, false, nullptr};
	lua_State* L = s.L;
	const int top = lua_gettop(L);
	if (lua_cpcall(L, &deliver_message, &d) != 0) {
		fail(s, "%s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "Error while delivering a message");
		lua_settop(L, top);
		return nullptr;
	}
	lua_settop(L, top);
	return d.called || d.dropped ? d.next : nullptr;
}

void game_object_callback(void* data, unsigned id, int code, PeerId peer)
{
	State& s = **static_cast<State**>(data);
	KV_ASSERT_TEXT(code >= 0 && code <= GAME_SESSION_DISCONNECT, "unknown status", "");
	if (s.failed || code < 0 || code > GAME_SESSION_DISCONNECT)
		return;
	ObjectEvent e{&s, id, code, peer};
	lua_State* L = s.L;
	const int top = lua_gettop(L);
	if (lua_cpcall(L, &deliver_event, &e) != 0)
		fail(s, "%s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "Error while delivering an event");
	lua_settop(L, top);
}

void game_object_do_nothing(void*, unsigned, int, PeerId) {}

}  // namespace callback

}  // namespace kelvaron
