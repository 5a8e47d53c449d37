// The Lua table "GameSession": the session's peers and host, its replicated
// game objects and their fields (written and read by the storage rules of the
// object's data block), ownership, priorities, statistics and rewinding. The
// session argument is checked to be the live session on every call.

#include "application/network/field_codec.h"
#include "application/network/field_plan.h"
#include "application/network/game_session.h"
#include "application/network/i_game_session.h"
#include "application/network/i_synchronizer.h"
#include "application/network/network.h"
#include "application/network/network_config.h"
#include "application/script/interface/if_network.h"
#include "application/script/interface/script_network_support.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/bit_codec.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace script_game_session {

// Turns Lua calls into calls on the session interface, checking the arguments and raising a Lua
// error before the session is changed. Field values go in by two steps: set_parameter converts a
// Lua value to bytes in the stored layout, then verify_parameter_limits holds those bytes against
// the ranges of the field's coding, and only bytes that pass both reach the session. They come out
// through push_parameter, which reads the same layout, so these three must change together. Types,
// offsets and sizes come from the session's NetworkConfig. Nothing is kept here between calls;
// load registers the functions.
int index(lua_State* L);

namespace if_game_session_internal {

using namespace script_network_support;

// The largest data block an object created from Lua may have.
constexpr unsigned MAX_OBJECT_BYTES = 256;

// Peer ids cross into Lua as strings because a double holds whole numbers exactly only up to 2^53,
// and an id may use all 64 bits.
PeerId peer(LuaStack& stack, int i) { return stack.get_uint64_from_string(i); }

unsigned object_id(LuaStack& stack, int i) { return stack.get_id(i); }

// `which` picks the filter: 0 lists everyone, 1 leaves out this peer, 2 keeps the others in the
// sync phase, 3 the others not in it. With peers A, B and C, where A is this peer and only B is in
// the phase, the results are A B C, then B C, then B, then C.
void push_peer_list(LuaStack& stack, IGameSession& s, int which)
{
	const PeerId me = s.me();
	int t = stack.push_new_table();
	int n = 0;
	for (unsigned i = 0; i < s.num_peers(); ++i) {
		const PeerId p = s.peer(i);
		if (which != 0 && p == me)
			continue;
		if (which == 2 && !s.in_sync_phase(p))
			continue;
		if (which == 3 && s.in_sync_phase(p))
			continue;
		stack.push_uint64_as_string(p);
		// n counts the peers kept, not those visited, so a skipped peer leaves no hole in the Lua
		// array.
		stack.set_table_index(t, ++n);
	}
}

// A Lua number as the int32 an INT field stores; false beyond 32 bits.
bool to_int32(double d, int32_t& out)
{
	// Truncation comes before the range test, so 2147483647.5 is stored as 2147483647 and -0.5 as
	// 0.
	const double t = std::trunc(d);
	// The test is written as a negated conjunction so that NaN, which fails both comparisons, is
	// refused. It must precede the cast, which is undefined for a value int32 cannot hold.
	if (!(t >= INT32_MIN && t <= INT32_MAX))
		return false;
	out = static_cast<int32_t>(t);
	return true;
}

// Where a value belongs, for error messages only; it plays no part in where the bytes are written.
struct Field {
	const char* object_name;
	// Counted from 0; the messages print index + 1, so the first field is reported as 1.
	unsigned index;
};

// Writes the Lua value at `at` into dest by the field's storage rule.
void set_parameter(lua_State* L, int at, const NetworkConfig& nc, const Parameter& p, char* dest, const Field& f)
{
	// Values are written with memcpy because dest need not be aligned for the type: elements of an
	// array begin 4 bytes into its storage, which can split an 8-byte value across its natural
	// boundary.
	LuaStack stack(L);
	switch (p.type) {
	case ParameterCommon::BOOL_TYPE: {
		// A bool takes four bytes in the block, although one bit would do.
		const uint32_t b = stack.get_bool(at) ? 1 : 0;
		memcpy(dest, &b, 4);
		break;
	}
	case ParameterCommon::INT_TYPE: {
		const double d = stack.get_double(at);
		int32_t v = 0;
		// This only guarantees that the value fits 32 bits. A field with a narrower range is
		// checked later by verify_parameter_limits: for a field that ends at 255, 300 passes here
		// and is refused there.
		if (!to_int32(d, v))
			raise_formatted(L, "Game object %s, field index %u, value %.0f as int out of range [%lld..%lld].", f.object_name,
			          f.index + 1, d, static_cast<long long>(int_parameter(p).min),
			          static_cast<long long>(bit_codec::int_top(int_parameter(p).min, p.bits)));
		memcpy(dest, &v, 4);
		break;
	}
	case ParameterCommon::FLOAT_TYPE: {
		const float v = stack.get_finite_float(at);
		memcpy(dest, &v, 4);
		break;
	}
	case ParameterCommon::VECTOR3_TYPE: {
		const Vector3 v = stack.get_finite_vector3(at);
		const float c[3] = {v.x, v.y, v.z};
		memcpy(dest, c, sizeof(c));
		break;
	}
	case ParameterCommon::QUATERNION_TYPE: {
		const Quaternion q = stack.get_finite_quaternion(at);
		const float c[4] = {q.x, q.y, q.z, q.w};
		memcpy(dest, c, sizeof(c));
		break;
	}
	case ParameterCommon::RESOURCE_ID_TYPE: {
		const uint64_t id = stack.get_id_string_64(at).id();
		memcpy(dest, &id, 8);
		break;
	}
	case ParameterCommon::UINT_64_TYPE: {
		const uint64_t v = stack.get_uint64_from_string(at);
		memcpy(dest, &v, 8);
		break;
	}
	case ParameterCommon::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		const int count = stack.table_size(at);
		// The count must be checked before anything is written, since dest has room for max_size
		// elements and no more. The cast to unsigned also makes a negative count fail.
		if (static_cast<unsigned>(count) > a.max_size)
			raise_formatted(L, "Too many elemenents %d in array with max size %u", count, a.max_size);
		const Parameter& e = nc.parameters[a.element];
		const unsigned size = field_size(nc, e);
		const uint32_t n = static_cast<uint32_t>(count);
		// An array is stored as a 4-byte count followed by elements of equal size, with no padding
		// between. Lua counts from 1, so with elements of 12 bytes the third lands at 4 + 2 * 12 =
		// 28.
		memcpy(dest, &n, 4);
		for (int i = 1; i <= count; ++i) {
			lua_rawgeti(L, at, i);
			// lua_gettop gives the element's absolute index, which stays right while the nested
			// call pushes values of its own. f is passed on unchanged, so an error inside an
			// element names the field that holds the array.
			set_parameter(L, lua_gettop(L), nc, e, dest + 4 + (i - 1) * size, f);
			// Each element is popped before the next is fetched, so the Lua stack does not grow
			// with the length of the array.
			lua_pop(L, 1);
		}
		break;
	}
	default: raise_formatted(L, "Unknown type.");
	}
}

// The inverse of set_parameter: leaves exactly one value on the Lua stack for the bytes at src. An
// unknown type gives nil here, where set_parameter raises an error.
void push_parameter(LuaStack& stack, const NetworkConfig& nc, const Parameter& p, const char* src)
{
	switch (p.type) {
	case ParameterCommon::BOOL_TYPE: stack.push_bool(src[0] != 0); break;
	case ParameterCommon::INT_TYPE: {
		int32_t v;
		memcpy(&v, src, 4);
		// A double represents each int32 exactly, so an integer field comes back to Lua unchanged.
		stack.push_double(v);
		break;
	}
	case ParameterCommon::FLOAT_TYPE: {
		float v;
		memcpy(&v, src, 4);
		stack.push_float(v);
		break;
	}
	case ParameterCommon::VECTOR3_TYPE: {
		float c[3];
		memcpy(c, src, sizeof(c));
		stack.push_vector3(Vector3{c[0], c[1], c[2]});
		break;
	}
	case ParameterCommon::QUATERNION_TYPE: {
		float c[4];
		memcpy(c, src, sizeof(c));
		stack.push_quaternion(Quaternion{c[0], c[1], c[2], c[3]});
		break;
	}
	case ParameterCommon::RESOURCE_ID_TYPE: {
		uint64_t id;
		memcpy(&id, src, 8);
		push_resource_id(stack, id);
		break;
	}
	case ParameterCommon::UINT_64_TYPE: {
		uint64_t v;
		memcpy(&v, src, 8);
		stack.push_uint64_as_string(v);
		break;
	}
	case ParameterCommon::ARRAY_TYPE: {
		const ArrayParameter a = array_parameter(p);
		const Parameter& e = nc.parameters[a.element];
		const unsigned size = field_size(nc, e);
		uint32_t n;
		memcpy(&n, src, 4);
		// A block received from a peer holds at most max_size elements.
		if (n > a.max_size)
			n = a.max_size;
		// An array with no elements comes back as an empty table, not nil, so a script can take
		// its length without a test.
		int t = stack.push_new_table();
		for (uint32_t i = 0; i < n; ++i) {
			push_parameter(stack, nc, e, src + 4 + i * size);
			stack.set_table_index(t, static_cast<int>(i) + 1);
		}
		break;
	}
	default: stack.push_nil(); break;
	}
}

// Raises a Lua error unless v lies in the range of its coding; `what` names the component, so that
// a bad vector reports which of x, y and z is wrong.
void check_float(lua_State* L, const Field& f, const char* what, float v, const bit_codec::FloatCoding& c)
{
	if (!bit_codec::in_range(v, c))
		raise_formatted(L, "Game object %s, field index %u, %s %f as float out of range [%f..%f].", f.object_name, f.index + 1,
		          what, v, c.min, c.max);
}

// The limits of one stored value: the ranges the codec will pack it in, so
// that what a script stores always goes on the wire.
void verify_parameter_limits(lua_State* L, const NetworkConfig& nc, const Parameter& p, const char* src, const Field& f)
{
	// Works on the stored bytes rather than the Lua value, so defaults copied from the
	// configuration can be checked in the same way as values from a script.
	const FieldStep s = field_step(nc, p, 0);
	switch (s.kind) {
	case FieldStep::INT: {
		int32_t v;
		memcpy(&v, src, 4);
		if (!bit_codec::int_in_range(v, s.int_min, s.bits))
			raise_formatted(L, "Game object %s, field index %u, value %d as int out of range [%lld..%lld].", f.object_name,
			          f.index + 1, v, static_cast<long long>(s.int_min),
			          static_cast<long long>(bit_codec::int_top(s.int_min, s.bits)));
		break;
	}
	case FieldStep::FLOAT: {
		float v;
		memcpy(&v, src, 4);
		check_float(L, f, "value", v, s.coding);
		break;
	}
	case FieldStep::VECTOR3: {
		float c[3];
		memcpy(c, src, sizeof(c));
		check_float(L, f, "x value", c[0], s.coding);
		check_float(L, f, "y value", c[1], s.coding);
		check_float(L, f, "z value", c[2], s.coding);
		break;
	}
	case FieldStep::ARRAY: {
		uint32_t n;
		memcpy(&n, src, 4);
		// The count is tested before the loop, which trusts it to walk the elements: a larger one
		// would read past the field's storage.
		if (n > s.max_size)
			raise_formatted(L, "Game object %s, field index %u, array size %u out of range [0..%u].", f.object_name,
			          f.index + 1, n, s.max_size);
		const Parameter& e = nc.parameters[s.element];
		const unsigned size = field_size(nc, e);
		for (uint32_t i = 0; i < n; ++i)
			verify_parameter_limits(L, nc, e, src + 4 + i * size, f);
		break;
	}
	// Resource ids are stored by name; no limit applies.
	case FieldStep::BOOL:
	case FieldStep::QUATERNION:
	case FieldStep::U64: break;
	default: raise_formatted(L, "Invalid parameter type");
	}
}

// Finds an object type by the name at i, or raises a Lua error. The reference points into the
// configuration rather than to a copy, which create_game_object relies on to work out the type's
// index.
const GameObjectConfig& object_type(LuaStack& stack, const NetworkConfig* nc, int i)
{
	const char* name = stack.get_cstring(i);
	const GameObjectConfig* goc = lookup_game_object(nc, stack.get_id_string_32(i));
	if (!goc)
		luaL_error(stack.state(), "Unknown game object %s", name);
	return *goc;
}

// Finds a field's index by the name at i. field_index reports an unknown name as 0xFFFFFFFF, which
// must not get through, as callers use the result directly to look up the field's parameter and
// offset.
unsigned field_of(LuaStack& stack, const GameObjectConfig& goc, int i)
{
	const char* name = stack.get_cstring(i);
	const unsigned f = field_index(goc, stack.get_id_string_32(i));
	if (f == 0xFFFFFFFFu)
		luaL_error(stack.state(), "Unknown object field %s", name);
	return f;
}

// Callers run this before they ask the session for an object's data, type or owner. luaL_error
// does not return, so code after the call can take the object as present.
void existing(LuaStack& stack, IGameSession& s, unsigned id)
{
	if (!s.has_game_object(id))
		luaL_error(stack.state(), "Game object not found %d", static_cast<int>(id));
}

// The session at 1, which this peer must host to do what `what` says.
IGameSession& hosted_session(LuaStack& stack, const char* what)
{
	IGameSession& s = session(stack, 1);
	// A host id of 0 means that there is no host. The first test is needed because a peer whose
	// own id was still 0 would otherwise match it and pass as host.
	if (!s.game_session_host() || s.game_session_host() != s.me())
		luaL_error(stack.state(), "Only the game session host can %s", what);
	return s;
}

// A peer of the session at i.
PeerId session_peer(LuaStack& stack, IGameSession& s, int i)
{
	const PeerId p = peer(stack, i);
	if (!s.in_session(p))
		luaL_error(stack.state(), "Peer %s is not in the game session", stack.get_cstring(i));
	return p;
}

}  // namespace if_game_session_internal

using namespace if_game_session_internal;

// Hosting can only start on an unclaimed and empty session: one with a host, or with any peer, is
// refused.
int make_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	if (s.game_session_host())
		return luaL_error(L, "The game session has a host already");
	if (s.num_peers() != 0)
		return luaL_error(L, "A game session with peers cannot be hosted");
	s.make_game_session_host();
	return 0;
}

int shutdown_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	hosted_session(stack, "shut the game session down").shutdown_game_session_host();
	return 0;
}

int host_error(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(session(stack, 1).host_error());
	return 1;
}

// Asks only that this peer is in the session, not that it is the host, since the call is how
// another peer takes over.
int migrate_game_session_host(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	if (!s.in_session(s.me()))
		return luaL_error(L, "Only a peer of the game session can take it over as host");
	s.migrate_game_session_host();
	return 0;
}

int disconnect_from_host(lua_State* L)
{
	LuaStack stack(L);
	session(stack, 1).request_disconnect_from_host();
	return 0;
}

int add_peer(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = hosted_session(stack, "add peers");
	const PeerId p = peer(stack, 2);
	// This peer's own id is exempt from both the duplicate and the capacity test, so the host can
	// add itself.
	if (p != s.me() && s.in_session(p))
		return luaL_error(L, "Peer %s is in the game session already", stack.get_cstring(2));
	// One place below MAX_PEERS stays unused. Were MAX_PEERS 8, a session with 6 peers would
	// accept a seventh, and one with 7 would refuse because 7 + 1 >= 8.
	if (p != s.me() && s.num_peers() + 1 >= GameSession::MAX_PEERS)
		return luaL_error(L, "A game session holds at most %d peers", int(GameSession::MAX_PEERS) - 1);
	s.add_peer(p);
	return 0;
}

int remove_peer(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = hosted_session(stack, "remove peers");
	const PeerId p = session_peer(stack, s, 2);
	// The callback is argument 3 here, 4 in migrate_game_object and 2 in rewind. In all three,
	// finish() comes after the session call that was handed the callback has returned.
	CallbackScope callbacks(stack, 3, true);
	s.remove_peer(p, callbacks.object_callback());
	callbacks.finish();
	return 0;
}

int leave(lua_State* L)
{
	LuaStack stack(L);
	session(stack, 1).leave();
	return 0;
}

int peers(lua_State* L)
{
	LuaStack stack(L);
	push_peer_list(stack, session(stack, 1), 0);
	return 1;
}

int other_peers(lua_State* L)
{
	LuaStack stack(L);
	push_peer_list(stack, session(stack, 1), 1);
	return 1;
}

int synchronizing_peers(lua_State* L)
{
	LuaStack stack(L);
	push_peer_list(stack, session(stack, 1), 2);
	return 1;
}

int synchronized_peers(lua_State* L)
{
	LuaStack stack(L);
	push_peer_list(stack, session(stack, 1), 3);
	return 1;
}

int in_session(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	// The peer argument is optional; without it the question goes to the overload that takes no
	// peer.
	stack.push_bool(stack.size() >= 2 ? s.in_session(peer(stack, 2)) : s.in_session());
	return 1;
}

int game_session_host(lua_State* L)
{
	LuaStack stack(L);
	// A session with no host yields the id 0 as a string, not nil. Strings count as true in Lua,
	// so a script cannot detect a missing host by truth alone.
	stack.push_uint64_as_string(session(stack, 1).game_session_host());
	return 1;
}

int broken_connection(lua_State* L)
{
	LuaStack stack(L);
	PeerId p = 0;
	// There is room for one id, so a call reports at most one peer. With none to report it returns
	// no values, which a script reads as nil; wants_to_leave follows the same pattern.
	if (session(stack, 1).broken_connections(&p, 1) == 0)
		return 0;
	stack.push_uint64_as_string(p);
	return 1;
}

int wants_to_leave(lua_State* L)
{
	LuaStack stack(L);
	PeerId p = 0;
	if (session(stack, 1).wants_to_leave(&p, 1) == 0)
		return 0;
	stack.push_uint64_as_string(p);
	return 1;
}

// Builds the object's whole data block on the stack: defaults first, then the fields named in the
// optional table at 3, then a check of every field. The session is called last, so an error on the
// way leaves no half-made object behind.
int create_game_object(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const NetworkConfig* nc = s.config();
	const GameObjectConfig& goc = object_type(stack, nc, 2);
	const char* name = stack.get_cstring(2);
	if (goc.data_size >= MAX_OBJECT_BYTES)
		raise_formatted(L, "Game object too big. The maximum size of game objects is %u bytes.", MAX_OBJECT_BYTES);
	refuse_past_own_game_objects(L, s);
	alignas(8) char block[MAX_OBJECT_BYTES];
	// Starting from the defaults gives fields the script leaves out a defined value. If argument 3
	// is not a table, the object is made of defaults alone.
	memcpy(block, default_data(*nc, goc), goc.data_size);
	if (stack.is_table(3)) {
		stack.push_nil();
		while (stack.push_next(3)) {
			// The key is converted on a copy: converting the key lua_next
			// walks with would break the walk.
			lua_pushvalue(L, -2);
			const char* key = luaL_checkstring(L, -1);
			const unsigned f = field_index(goc, IdString32(key));
			if (f == 0xFFFFFFFFu)
				raise_formatted(L, "Unknown object field %s", key);
			// Removes the copied key so that the value is on top again, where the next call
			// expects it.
			lua_pop(L, 1);
			set_parameter(L, lua_gettop(L), *nc, field_parameter(*nc, goc, f), block + field_offset(*nc, goc, f),
			              Field{name, f});
			// Drops the value but leaves the key, which the next step of the walk needs to find
			// its successor.
			lua_pop(L, 1);
		}
	}
	// All fields are checked, not just those from the table, so a default outside its own range
	// also raises an error.
	for (unsigned f = 0; f < goc.fields.size(); ++f)
		verify_parameter_limits(L, *nc, field_parameter(*nc, goc, f), block + field_offset(*nc, goc, f),
		                        Field{name, f});
	// The type is the entry's position in the objects array, found by pointer subtraction; that is
	// valid only while object_type returns an element of this same array.
	const unsigned type = static_cast<unsigned>(&goc - nc->objects.begin());
	// Id 0 is an object's like any other: a session that makes none says nil.
	const unsigned id = s.create_game_object(type, block);
	if (id == IGameSession::NO_GAME_OBJECT)
		stack.push_nil();
	else
		stack.push_double(id);
	return 1;
}

int game_object_field(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	existing(stack, s, id);
	unsigned type = 0;
	// game_object returns the start of the object's data and sets `type`, which selects the
	// configuration that gives the field its offset.
	const char* data = s.game_object(id, type);
	const NetworkConfig& nc = *s.config();
	const GameObjectConfig& goc = nc.objects[type];
	const unsigned f = field_of(stack, goc, 3);
	push_parameter(stack, nc, field_parameter(nc, goc, f), data + field_offset(nc, goc, f));
	return 1;
}

// Compares hashed names, so a type name the configuration does not know gives false rather than an
// error. An unknown object id does raise one.
int game_object_is_type(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	const IdString32 name = stack.get_id_string_32(3);
	existing(stack, s, id);
	unsigned type = 0;
	s.game_object(id, type);
	stack.push_bool(s.config()->objects[type].id == name);
	return 1;
}

// Only the owner may write a field. The value is converted and checked in a temporary buffer, so a
// bad one raises an error with the object still holding its old value.
int set_game_object_field(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	existing(stack, s, id);
	if (!s.owns(id))
		return luaL_error(L, "Game object owned by someone else");
	unsigned type = 0;
	s.game_object(id, type);
	const NetworkConfig& nc = *s.config();
	const GameObjectConfig& goc = nc.objects[type];
	const unsigned f = field_of(stack, goc, 3);
	const Parameter& p = field_parameter(nc, goc, f);
	const char* name = game_object_index_to_name(nc, type);
	// set_parameter checks the size too, but its message cannot say which object and field are at
	// fault; testing here first gives the script that detail.
	if (p.type == ParameterCommon::ARRAY_TYPE) {
		const ArrayParameter a = array_parameter(p);
		const int count = stack.table_size(4);
		if (static_cast<unsigned>(count) > a.max_size)
			raise_formatted(L, "Game object %s, field index %u, array size %d out of range [0..%u].", name, f + 1, count,
			          a.max_size);
	}
	const unsigned size = field_size(nc, p);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// Asks for at least one byte, so a field of size 0 still gets a real allocation. The buffer is
	// aligned to 8 for the widest stored value.
	char* buffer = static_cast<char*>(ta.allocate(size ? size : 1, 8));
	// An array shorter than its maximum fills only the front of the buffer. Clearing it first
	// means that with 2 of 4 elements given, the other two are zero instead of leftover memory.
	memset(buffer, 0, size);
	set_parameter(L, 4, nc, p, buffer, Field{name, f});
	verify_parameter_limits(L, nc, p, buffer, Field{name, f});
	s.set_game_object_field(id, f, buffer);
	return 0;
}

int destroy_game_object(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	existing(stack, s, id);
	if (!s.owns(id))
		return luaL_error(L, "Game object owned by someone else");
	s.destroy_game_object(id);
	// The session must have dropped the object by the time destroy_game_object returns; a session
	// that put this off would fail here.
	KV_ASSERT_TEXT(!s.has_game_object(id), "!has_game_object(id)", "Malfunctioning code");
	return 0;
}

// The right to migrate comes from being host, not from owning the object, so the host can also
// move objects that belong to other peers.
int migrate_game_object(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	const PeerId to = peer(stack, 3);
	if (s.game_session_host() != s.me())
		return luaL_error(L, "Only game session host can migrate");
	existing(stack, s, id);
	// Called for its check alone: it raises an error if the new owner is not in the session. The
	// id itself was already read into `to`.
	session_peer(stack, s, 3);
	CallbackScope callbacks(stack, 4, true);
	s.migrate_game_object(id, to, callbacks.object_callback());
	callbacks.finish();
	return 0;
}

// Unlike the functions that go through existing(), this answers false for an unknown id, so
// scripts can use it to test an id before using it.
int game_object_exists(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	stack.push_bool(s.has_game_object(object_id(stack, 2)));
	return 1;
}

int set_game_object_priority(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	const PeerId p = peer(stack, 3);
	const float scale = stack.get_float(4);
	// The negated comparison catches NaN along with negative numbers, and isfinite then stops
	// infinity, which would pass the comparison.
	if (!(scale >= 0.0f) || !std::isfinite(scale))
		raise_formatted(L, "Priority scale %f must be positive.", scale);
	existing(stack, s, id);
	if (!s.in_session(p))
		return luaL_error(L, "Cannot set a priority for a peer outside the session");
	// Priorities belong to the copies this peer sends: an object it neither
	// owns nor relays has none.
	if (const GameSession* live = dynamic_cast<GameSession*>(&s); live && !live->is_server_object(id))
		return luaL_error(L, "Referring to game object id %d when there is no such server object.", static_cast<int>(id));
	s.set_game_object_priority(id, p, scale);
	return 0;
}

// The peer need not be in the session: nothing here tests it, and an empty list from the session
// gives an empty table.
int objects_owned_by(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const PeerId p = peer(stack, 2);
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<unsigned> ids(ta);
	s.objects_owned_by(p, ids);
	int t = stack.push_new_table();
	for (unsigned i = 0; i < ids.size(); ++i) {
		// An object id has 32 bits and fits a double exactly, so it can be a plain Lua number
		// where a peer id has to be a string.
		stack.push_double(ids[i]);
		stack.set_table_index(t, static_cast<int>(i) + 1);
	}
	return 1;
}

int object_owner(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	existing(stack, s, id);
	stack.push_uint64_as_string(s.owner(id));
	return 1;
}

int object_owned(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const unsigned id = object_id(stack, 2);
	existing(stack, s, id);
	stack.push_bool(s.owns(id));
	return 1;
}

// Returns no values when the session has no unit synchronizer, so scripts must allow for nil.
int unit_synchronizer(lua_State* L)
{
	LuaStack stack(L);
	IUnitSynchronizer* u = session(stack, 1).unit_synchronizer();
	if (!u)
		return 0;
	stack.push_object(u);
	return 1;
}

int set_perfhud_pie_update_interval(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const float seconds = stack.get_float(2);
	// Zero is refused here because the value is an interval, while
	// set_interpolation_lag_compensation accepts zero. Both tests are negated so that NaN fails
	// them.
	if (!(seconds > 0.0f) || !std::isfinite(seconds))
		raise_formatted(L, "Update interval must be > 0 (%f).", seconds);
	s.set_stats_update_interval(seconds);
	return 0;
}

int set_interpolation_lag_compensation(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	const float seconds = stack.get_float(2);
	if (!(seconds >= 0.0f) || !std::isfinite(seconds))
		raise_formatted(L, "Lag compensation must be >= 0 (%f).", seconds);
	s.set_interpolation_lag_compensation(seconds);
	return 0;
}

int rewind(lua_State* L)
{
	LuaStack stack(L);
	IGameSession& s = session(stack, 1);
	// Only a replay has a beginning to go back to.
	if (dynamic_cast<GameSession*>(&s))
		return luaL_error(L, "No rewind in a live game session");
	CallbackScope callbacks(stack, 2, true);
	s.rewind(callbacks.object_callback());
	callbacks.finish();
	return 0;
}

// Makes the functions callable from Lua. The strings are what scripts use, so renaming a C++
// function is harmless but changing a string breaks callers.
void load(LuaEnvironment& env)
{
	// Lua consults __index when a key is absent from a table, so this lets `index` answer for
	// names that RPC does not itself hold.
	env.add_module_metafunction("RPC", "__index", index);
	const char* m = "GameSession";
	env.add_module_function(m, "make_game_session_host", make_game_session_host);
	env.add_module_function(m, "shutdown_game_session_host", shutdown_game_session_host);
	env.add_module_function(m, "host_error", host_error);
	env.add_module_function(m, "migrate_game_session_host", migrate_game_session_host);
	env.add_module_function(m, "disconnect_from_host", disconnect_from_host);
	env.add_module_function(m, "add_peer", add_peer);
	env.add_module_function(m, "remove_peer", remove_peer);
	env.add_module_function(m, "leave", leave);
	env.add_module_function(m, "peers", peers);
	env.add_module_function(m, "other_peers", other_peers);
	env.add_module_function(m, "synchronizing_peers", synchronizing_peers);
	env.add_module_function(m, "synchronized_peers", synchronized_peers);
	env.add_module_function(m, "in_session", in_session);
	env.add_module_function(m, "game_session_host", game_session_host);
	env.add_module_function(m, "broken_connection", broken_connection);
	env.add_module_function(m, "wants_to_leave", wants_to_leave);
	env.add_module_function(m, "create_game_object", create_game_object);
	env.add_module_function(m, "game_object_field", game_object_field);
	env.add_module_function(m, "game_object_is_type", game_object_is_type);
	env.add_module_function(m, "set_game_object_field", set_game_object_field);
	env.add_module_function(m, "destroy_game_object", destroy_game_object);
	env.add_module_function(m, "migrate_game_object", migrate_game_object);
	env.add_module_function(m, "game_object_exists", game_object_exists);
	env.add_module_function(m, "set_game_object_priority", set_game_object_priority);
	env.add_module_function(m, "objects_owned_by", objects_owned_by);
	// The Lua names of this function and the next carry a game_ prefix that the C++ names lack, so
	// searching for the script's name finds only these lines.
	env.add_module_function(m, "game_object_owner", object_owner);
	env.add_module_function(m, "game_object_owned", object_owned);
	env.add_module_function(m, "unit_synchronizer", unit_synchronizer);
	env.add_module_function(m, "set_perfhud_pie_update_interval", set_perfhud_pie_update_interval);
	env.add_module_function(m, "set_interpolation_lag_compensation", set_interpolation_lag_compensation);
	env.add_module_function(m, "rewind", rewind);
}

}  // namespace script_game_session

}  // namespace kelvaron
