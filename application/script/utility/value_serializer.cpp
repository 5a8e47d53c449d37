/*
 * Turns one Lua value into a stream of tagged words and back, and pushes frozen configuration
 * items as Lua values. Writing recurses through write_value with a Writer that pads the archive
 * and remembers the open tables; reading recurses through read_value with a Reader that checks the
 * remaining length before it takes bytes. Both sides must pad by the same rules, so a change to
 * one needs the matching change in the other. Values and streams that cannot be handled raise a
 * Lua error, which does not return to the code here.
 */
#include "application/script/utility/value_serializer.h"

#include "application/script/lua_environment.h"
#include "foundation/config/const_config.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/allocator.h"

#include <cstring>

namespace kelvaron::value_serializer {

namespace value_serializer_internal {

// These numbers are written into stored streams, so existing ones must keep their values.
// NUMBER_FLOAT is only read: the writer stores every number as NUMBER_DOUBLE.
enum Tag : unsigned {
	TABLE_BEGIN = 0,
	TABLE_END = 1,
	NUMBER_FLOAT = 2,
	STRING = 3,
	BOOL = 4,
	VECTOR3 = 5,
	VECTOR3_BOX = 6,
	MATRIX4X4 = 7,
	MATRIX4X4_BOX = 8,
	NUMBER_DOUBLE = 9,
};

const char zeros[16] = {};

// `path` holds the tables now open, outermost first, and `depth` how many of them are valid.
struct Writer {
	OutputArchive& archive;
	const void* path[VALUE_SERIALIZER_MAX_DEPTH];
	int depth = 0;

	void align(unsigned alignment)
	{
		KV_ASSERT(alignment <= 16, "Too big alignment requested");
		// The outer remainder turns a full step into none: at position 13 with alignment 8 the pad
		// is 3, at 16 it is 0 and not 8. It stays below 16, so `zeros` is long enough.
		unsigned pad = static_cast<unsigned>((alignment - archive.position() % alignment) % alignment);
		if (pad)
			archive.write(zeros, pad);
	}
	void word(unsigned v) { archive.write(&v, 4); }
	void floats(const float* f, unsigned n) { archive.write(f, n * 4); }
};

// The length test lets the caller read `bytes` bytes from the userdata once this returns true.
bool has_box_metatable(lua_State* L, int i, const char* name, size_t bytes)
{
	if (lua_type(L, i) != LUA_TUSERDATA || lua_objlen(L, i) < bytes)
		return false;
	return LuaStack(L).is_heavy_type(i, name);
}

// Writes the value on top of the stack and leaves it there; the table loop relies on this to keep
// its key for lua_next.
void write_value(lua_State* L, Writer& w)
{
	int i = lua_gettop(L);
	w.align(4);
	int t = lua_type(L, i);
	LuaStack s(L);
	if (t == LUA_TTABLE) {
		const void* p = lua_topointer(L, i);
		// Only the open tables are compared. A table reached twice side by side is written twice
		// and comes back as two separate tables.
		for (int d = 0; d < w.depth; ++d) {
			if (w.path[d] == p)
				luaL_error(L, "Cyclic table serialized");
		}
		if (w.depth >= VALUE_SERIALIZER_MAX_DEPTH || !lua_checkstack(L, 6))
			luaL_error(L, "Table nested too deeply to serialize");
		w.path[w.depth++] = p;
		w.word(TABLE_BEGIN);
		lua_pushnil(L);
		while (lua_next(L, i)) {
			// lua_next leaves the key below the value, so the value is written first, then popped
			// to bring up the key. The key must stay on the stack for the next step, and
			// read_value expects this same order.
			write_value(L, w);
			lua_pop(L, 1);
			write_value(L, w);
		}
		// The end word follows the last key at once, unaligned: stored files depend on it.
		w.word(TABLE_END);
		--w.depth;
	} else if (t == LUA_TBOOLEAN) {
		w.word(BOOL);
		w.word(lua_toboolean(L, i) ? 1u : 0u);
	} else if (t == LUA_TNUMBER) {
		w.word(NUMBER_DOUBLE);
		// With the tag at offset 0, the word ends at 4 and four zero bytes put the number at 8;
		// with the tag at 4 no padding is needed.
		w.align(8);
		double d = lua_tonumber(L, i);
		w.archive.write(&d, 8);
	} else if (t == LUA_TSTRING) {
		size_t n = 0;
		// Reached for real strings only. On a number key lua_tolstring would change the key in
		// place and confuse lua_next, which is why the branches test lua_type.
		const char* str = lua_tolstring(L, i, &n);
		w.word(STRING);
		w.word(static_cast<unsigned>(n));
		if (n)
			w.archive.write(str, static_cast<unsigned>(n));
	} else if (s.is_vector3(i)) {
		w.word(VECTOR3);
		w.floats(&s.get_vector3(i)->x, 3);
	} else if (has_box_metatable(L, i, "Vector3Box", 12)) {
		w.word(VECTOR3_BOX);
		w.floats(static_cast<const float*>(lua_touserdata(L, i)), 3);
	} else if (s.is_matrix4x4(i)) {
		w.word(MATRIX4X4);
		w.floats(s.get_matrix4x4(i)->v, 16);
	} else if (has_box_metatable(L, i, "Matrix4x4Box", 64)) {
		w.word(MATRIX4X4_BOX);
		w.floats(static_cast<const float*>(lua_touserdata(L, i)), 16);
	} else {
		luaL_error(L, "Unsupported type serialized. Table, number, string, bool, Vector3, Vector3Box, Matrix4x4 and "
		              "Matrix4x4Box is supported.");
	}
}

struct Reader {
	lua_State* L;
	const char* base;
	unsigned position;
	unsigned size;
	int depth;

	void need(unsigned n)
	{
		// `position` never passes `size`, so the subtraction cannot wrap, while position + n could
		// for a huge length taken from the stream.
		if (n > size - position)
			luaL_error(L, "Unexpected end of stream");
	}
	void align(unsigned alignment)
	{
		unsigned pad = (alignment - position % alignment) % alignment;
		need(pad);
		position += pad;
	}
	unsigned peek_word()
	{
		need(4);
		unsigned v;
		memcpy(&v, base + position, 4);
		return v;
	}
	unsigned word()
	{
		unsigned v = peek_word();
		position += 4;
		return v;
	}
	void floats(float* out, unsigned n)
	{
		need(n * 4);
		memcpy(out, base + position, n * 4);
		position += n * 4;
	}
};

// The metatable comes from the registry under the same name that has_box_metatable tests, so a box
// that was read can be written again.
void push_box(lua_State* L, const float* f, unsigned n, const char* name)
{
	void* block = lua_newuserdata(L, n * sizeof(float));
	memcpy(block, f, n * sizeof(float));
	lua_getfield(L, LUA_REGISTRYINDEX, name);
	lua_setmetatable(L, -2);
}

// Pushes exactly one value, or raises a Lua error.
void read_value(Reader& r)
{
	lua_State* L = r.L;
	r.align(4);
	unsigned tag = r.word();
	switch (tag) {
	case TABLE_BEGIN: {
		// The same limit as in write_value: 128 nested tables pass and the 129th fails, so outside
		// data cannot exhaust the C stack by nesting.
		if (r.depth >= VALUE_SERIALIZER_MAX_DEPTH || !lua_checkstack(L, 6))
			luaL_error(L, "Serialized data nested too deeply");
		++r.depth;
		lua_newtable(L);
		int table = lua_gettop(L);
		// The peek is unaligned, as the end word is. After the key "abc" it may instead meet one
		// zero pad byte and the start of the next tag: BOOL then reads as 0x400 on a little-endian
		// machine, which is not mistaken for TABLE_END.
		while (r.peek_word() != TABLE_END) {
			read_value(r);
			read_value(r);
			// table, value, key -> table[key] = value
			lua_insert(L, -2);
			lua_rawset(L, table);
		}
		unsigned end = r.word();
		if (end != TABLE_END)
			luaL_error(L, "Expected table end but found %d", static_cast<int>(end));
		--r.depth;
		break;
	}
	case NUMBER_FLOAT: {
		float f;
		r.floats(&f, 1);
		lua_pushnumber(L, f);
		break;
	}
	case NUMBER_DOUBLE: {
		r.align(8);
		r.need(8);
		double d;
		memcpy(&d, r.base + r.position, 8);
		r.position += 8;
		lua_pushnumber(L, d);
		break;
	}
	case STRING: {
		unsigned n = r.word();
		r.need(n);
		// The explicit length keeps zero bytes inside the string, and Lua makes its own copy, so
		// the stream need not outlive the value.
		lua_pushlstring(L, r.base + r.position, n);
		r.position += n;
		break;
	}
	case BOOL: lua_pushboolean(L, r.word() != 0 ? 1 : 0); break;
	case VECTOR3: {
		Vector3 v;
		r.floats(&v.x, 3);
		LuaStack(L).push_vector3(v);
		break;
	}
	case VECTOR3_BOX: {
		float f[3];
		r.floats(f, 3);
		push_box(L, f, 3, "Vector3Box");
		break;
	}
	case MATRIX4X4: {
		Matrix4x4 m;
		r.floats(m.v, 16);
		LuaStack(L).push_matrix4x4(m);
		break;
	}
	case MATRIX4X4_BOX: {
		float f[16];
		r.floats(f, 16);
		push_box(L, f, 16, "Matrix4x4Box");
		break;
	}
	default: luaL_error(L, "Unexpected datatype %d in stream", static_cast<int>(tag));
	}
}

// Pushes one value for the item; arrays and objects recurse with their table kept just below the
// new child.
void push_config(lua_State* L, const ConstConfigItem& item, int depth)
{
	if (depth > VALUE_SERIALIZER_MAX_DEPTH || !lua_checkstack(L, 4))
		luaL_error(L, "Configuration nested too deeply");
	switch (item.type()) {
	case const_config::BOOL: lua_pushboolean(L, item.to_bool() ? 1 : 0); break;
	case const_config::INTEGER: lua_pushnumber(L, static_cast<float>(item.to_integer())); break;
	case const_config::FLOAT: lua_pushnumber(L, item.to_float()); break;
	case const_config::STRING: lua_pushstring(L, item.to_string()); break;
	case const_config::ARRAY: {
		int n = item.size();
		lua_createtable(L, n, 0);
		for (int i = 0; i < n; ++i) {
			push_config(L, item[i], depth + 1);
			// Lua arrays start at 1, so item 0 goes to index 1. The call also pops the child.
			lua_rawseti(L, -2, i + 1);
		}
		break;
	}
	case const_config::OBJECT: {
		int n = item.n_items();
		lua_createtable(L, 0, n);
		for (int i = 0; i < n; ++i) {
			const char* key = nullptr;
			ConstConfigItem child = item.item(i, &key);
			push_config(L, child, depth + 1);
			lua_setfield(L, -2, key);
		}
		break;
	}
	default: lua_pushnil(L); break;
	}
}

}  // namespace value_serializer_internal

using namespace value_serializer_internal;

void serialize_value(LuaStack& stack, OutputArchive& archive)
{
	// Numbers are padded by archive position but read back by offset from the stream's start; the
	// two agree only if the stream starts at a multiple of 8.
	KV_ASSERT(archive.position() % 8 == 0, "Output stream not 8-byte aligned");
	lua_State* L = stack.state();
	int top = lua_gettop(L);
	Writer w{archive};
	write_value(L, w);
	lua_settop(L, top);
}

ScriptData* serialize(LuaStack& stack, Allocator& allocator, unsigned& size)
{
	// Both are released by their destructors, also when a Lua error unwinds the writer.
	SharedPtr<OutputBuffer> buffer(allocator.make_new<MemoryOutputBuffer>(allocator), allocator);
	OutputArchive archive(buffer);
	serialize_value(stack, archive);
	unsigned stream = static_cast<unsigned>(archive.position());
	size = stream + ScriptData::SIZE;
	// Allocated only after the encoding has succeeded, so a Lua error in the writer leaves no
	// record behind. A lone boolean gives an 8-byte stream and a 24-byte record, which the caller
	// then owns.
	ScriptData* record = static_cast<ScriptData*>(allocator.allocate(size, 16));
	memset(record, 0, ScriptData::SIZE);
	record->size = stream;
	record->type = ScriptData::SCRIPT_VALUE;
	record->version = VALUE_SERIALIZER_VERSION;
	KV_ASSERT(reinterpret_cast<uintptr_t>(record->data()) % 16 == 0, "Serialized data not 16-byte aligned");
	static_cast<MemoryOutputBuffer*>(buffer.get())->read(record->data(), stream);
	return record;
}

namespace value_serializer_internal {

// The stream the header announces must lie inside the record.
bool size_fits(const ScriptData* data, unsigned size)
{
	// Added in 64 bits, because an announced size of 0xFFFFFFF8 plus 16 would wrap to 8 in 32 bits
	// and seem to fit.
	return static_cast<unsigned long long>(data->size) + ScriptData::SIZE <= size;
}

}  // namespace value_serializer_internal

bool can_deserialize(LuaStack&, const ScriptData* data, unsigned size)
{
	// The length is tested first so that the header is not read from a shorter block. Only the
	// header is judged here; a damaged stream still raises a Lua error in deserialize.
	return size >= ScriptData::SIZE + 1 && data->type == ScriptData::SCRIPT_VALUE &&
	       data->version == VALUE_SERIALIZER_VERSION && size_fits(data, size);
}

void deserialize(LuaStack& stack, const ScriptData* data, unsigned size)
{
	lua_State* L = stack.state();
	if (size <= ScriptData::SIZE)
		luaL_error(L, "Bad serialized data");
	if (data->type != ScriptData::SCRIPT_VALUE)
		luaL_error(L, "Bad type for serialized data");
	if (data->version != VALUE_SERIALIZER_VERSION)
		luaL_error(L, "Bad version for serialized data");
	if (!size_fits(data, size))
		luaL_error(L, "Bad serialized data");
	unserialize_value(data->data(), data->size, stack);
}

void unserialize_value(const char* ptr, unsigned size, LuaStack& stack)
{
	KV_ASSERT(reinterpret_cast<uintptr_t>(ptr) % 8 == 0, "Input stream not 8-byte aligned");
	// Offsets count from `ptr`, starting at 0. Bytes left after the first complete value are
	// ignored.
	Reader r{stack.state(), ptr, 0, size, 0};
	read_value(r);
}

void unserialize_value(const ConstConfigItem& item, LuaStack& stack) { push_config(stack.state(), item, 0); }

}  // namespace kelvaron::value_serializer
