// Stack views and the conventions by which engine values reach Lua.

#include "application/script/lua_stack.h"

#include "application/script/lua_environment.h"
#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace kelvaron {

namespace {

using test::LuaTestEnvironment;

// Stand-ins with the shape scripts see of engine objects: a marker first. The
// engine's own classes are only named through pointers here, so the stand-ins
// take none of their names.
struct LuaStackStandIn {
	// Must stay the first member: a check that goes by the marker reads it at the object's own
	// address.
	unsigned marker;
	// Only the address becomes a T pointer. It may be pushed, read back and compared, but there is
	// no real T behind it to use.
	template <class T>
	T* as()
	{
		return reinterpret_cast<T*>(this);
	}
};

// A value pushed and read back as something it is not: the read must raise
// an error holding `expected`.
struct Refusal {
	// Labels the case in the failure message.
	const char* what;
	// Leaves the value at index 1, where `get` reads it.
	std::function<void(LuaStack&)> push;
	std::function<void(LuaStack&)> get;
	const char* expected;
};

// Runs each case in a protected call of its own, so the pushed value is at index 1 every time. An
// accepted read returns an empty error, in which `expected` is not found, so it fails the check as
// a wrong message does.
void expect_refusals(LuaTestEnvironment& t, const std::vector<Refusal>& cases)
{
	for (const Refusal& c : cases) {
		std::string error = t.protected_run([&](lua_State* L) {
			LuaStack s(L);
			c.push(s);
			c.get(s);
		});
		EXPECT_NE(std::string::npos, error.find(c.expected)) << c.what << ": " << error;
	}
}

// Units and entities reach Lua as light userdata whose pointer value is the reference itself, not
// an address.
TEST(LuaStack, UnitReferencesAndEntitiesTravelAsTaggedValues)
{
	LuaTestEnvironment t;
	UnitReference r = unit_reference::make(1234, 77);
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_unit_reference(r);
		// The reference is shifted up by two bits and the low bits set to 01, so a ref of 3 would
		// travel as 13. Pointers to aligned objects have both low bits clear, which is what lets a
		// check tell them apart without reading memory.
		EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(r.ref * 4 + 1)), lua_touserdata(L, -1));
		EXPECT_EQ(r, s.get_unit_reference(-1));
		EXPECT_TRUE(s.is_unit_reference(-1));
		EXPECT_STREQ("Unit", s.type_name(-1));
		EXPECT_FALSE(s.is_vector3(-1));
		s.push_entity(make_entity(99, 3));
		EXPECT_EQ(make_entity(99, 3), s.get_entity(-1));
		EXPECT_STREQ("Entity", s.type_name(-1));
		EXPECT_FALSE(s.is_unit_reference(-1));
		// Index -2 is the unit reference beneath the entity. This read raises the error checked
		// below and leaves the lambda, so it has to come last.
		s.get_entity(-2);
	});
	EXPECT_NE(std::string::npos, error.find("Entity expected")) << error;
}

TEST(LuaStack, EveryTypeCheckRejectsNullTaggedAndForeignValues)
{
	// Without live tests, a kind is checked by its object's marker.
	lua_type_checks::clear_live_tests();
	LuaTestEnvironment t;
	// The stack holds only addresses of these objects, so they are declared outside the protected
	// calls that push them.
	LuaStackStandIn camera_object{script_type_markers::CAMERA_MARKER};
	LuaStackStandIn level_object{script_type_markers::LEVEL_MARKER};
	LuaStackStandIn terrain_object{script_type_markers::TERRAIN_OBJECT_MARKER};
	Camera* camera = camera_object.as<Camera>();
	Level* level = level_object.as<Level>();
	TerrainObject* terrain = terrain_object.as<TerrainObject>();
	// Each kind of read is offered null, tagged values, objects of another kind or plain Lua
	// values. Tagged values matter most: they are light userdata like objects, yet following them
	// as pointers would read an arbitrary address.
	const std::vector<Refusal> cases = {
	    {"null camera", [](LuaStack& s) { s.push_pointer(nullptr); }, [](LuaStack& s) { s.get_object<Camera>(1); },
	     "Camera expected"},
	    {"unit as camera", [](LuaStack& s) { s.push_unit_reference(unit_reference::make(1, 1)); },
	     [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera expected"},
	    {"entity as camera", [](LuaStack& s) { s.push_entity(make_entity(5)); },
	     [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera expected"},
	    {"level as camera", [&](LuaStack& s) { s.push_object(level); }, [](LuaStack& s) { s.get_object<Camera>(1); },
	     "Camera expected, got Level"},
	    {"number as camera", [](LuaStack& s) { s.push_int(3); }, [](LuaStack& s) { s.get_object<Camera>(1); },
	     "Camera expected, got number"},
	    {"unit as vector", [](LuaStack& s) { s.push_unit_reference(unit_reference::make(1, 1)); },
	     [](LuaStack& s) { s.get_vector3(1); }, "Vector3 expected"},
	    {"null as matrix", [](LuaStack& s) { s.push_pointer(nullptr); }, [](LuaStack& s) { s.get_matrix4x4(1); },
	     "Matrix4x4 expected"},
	    {"camera as quaternion", [&](LuaStack& s) { s.push_object(camera); },
	     [](LuaStack& s) { s.get_quaternion(1); }, "Quaternion expected"},
	    {"null terrain", [](LuaStack& s) { s.push_pointer(nullptr); },
	     [](LuaStack& s) { s.get_object<TerrainObject>(1); }, "TerrainObject expected"},
	    {"unit as terrain", [](LuaStack& s) { s.push_unit_reference(unit_reference::make(1, 1)); },
	     [](LuaStack& s) { s.get_object<TerrainObject>(1); }, "TerrainObject expected, got Unit"},
	    {"camera as terrain", [&](LuaStack& s) { s.push_object(camera); },
	     [](LuaStack& s) { s.get_object<TerrainObject>(1); }, "TerrainObject expected, got Camera"},
	    {"camera as unit", [&](LuaStack& s) { s.push_object(camera); },
	     [](LuaStack& s) { s.get_unit_reference(1); }, "Unit expected"},
	    {"string as boolean", [](LuaStack& s) { s.push_cstring("yes"); }, [](LuaStack& s) { s.get_bool(1); },
	     "boolean expected"},
	    {"table as heavy object", [](LuaStack& s) { s.push_new_table(); },
	     [](LuaStack& s) { s.get_heavy_object<Camera>(1, "Camera"); }, "Camera expected"},
	};
	expect_refusals(t, cases);
	// The counterpart of the refusals: the right kind is accepted and yields the very address
	// pushed. Both values stay on the stack, so the terrain is at index 2.
	std::string ok = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_object(camera);
		EXPECT_EQ(camera, s.get_object<Camera>(1));
		s.push_object(terrain);
		EXPECT_EQ(terrain, &s.get_reference<TerrainObject>(2));
	});
	EXPECT_EQ("", ok);
}

// The objects the live tests of this file find.
LuaStackStandIn* live_stand_ins[4] = {};

// A live test receives only the Lua state and an address, so the marker it stands for has to be a
// template argument, with one instance for each kind.
template <unsigned MARKER>
bool stand_in_is_live(lua_State*, const void* p)
{
	// The address is compared with the known objects before any marker is read, and the marker is
	// read through the known pointer. `p` itself is never followed, so it may point at memory that
	// is gone.
	for (LuaStackStandIn* s : live_stand_ins)
		if (s && s == p && s->marker == MARKER)
			return true;
	return false;
}

// Turns a marker known at run time into the matching instance of the template.
lua_type_checks::LiveTest stand_in_test(unsigned marker)
{
	namespace m = script_type_markers;
	switch (marker) {
	case m::CAMERA_MARKER: return &stand_in_is_live<m::CAMERA_MARKER>;
	case m::LEVEL_MARKER: return &stand_in_is_live<m::LEVEL_MARKER>;
	case m::MESH_BUILDER_MARKER: return &stand_in_is_live<m::MESH_BUILDER_MARKER>;
	// Terrain objects are not listed, because the tests use them as the kind that has no live
	// test. A marker passed to LiveStandIns needs a case above.
	default: return nullptr;
	}
}

// The live tests of the kinds whose stand-ins these tests make, for one test.
struct LiveStandIns {
	// Takes at most four objects, the size of live_stand_ins. Declare it after the objects it is
	// given: it is then destroyed before them, and the table never points at objects that have
	// ended.
	explicit LiveStandIns(std::initializer_list<LuaStackStandIn*> live)
	{
		// The registered tests are shared by the whole process, so whatever an earlier test left
		// is dropped first.
		lua_type_checks::clear_live_tests();
		unsigned n = 0;
		for (LuaStackStandIn* s : live) {
			live_stand_ins[n++] = s;
			// Registration goes by the object's marker, which must therefore be set already. Two
			// objects of one kind would register the same function twice.
			lua_type_checks::add_live_test(s->marker, stand_in_test(s->marker));
		}
	}
	~LiveStandIns()
	{
		// Later tests start again without live tests, which
		// EveryTypeCheckRejectsNullTaggedAndForeignValues depends on for its marker checks.
		lua_type_checks::clear_live_tests();
		for (LuaStackStandIn*& s : live_stand_ins)
			s = nullptr;
	}
};

// type_name describes values for error messages, so it must give some name for anything on the
// stack, including pointers it cannot identify.
TEST(LuaStack, TypeNames)
{
	LuaTestEnvironment t;
	LuaStackStandIn camera_object{script_type_markers::CAMERA_MARKER};
	LuaStackStandIn builder_object{script_type_markers::MESH_BUILDER_MARKER};
	// A camera no live test finds: gone, its memory no longer the camera's.
	LuaStackStandIn gone_object{script_type_markers::CAMERA_MARKER};
	// gone_object is left out on purpose: its marker says camera, but the camera's live test does
	// not find it.
	LiveStandIns live({&camera_object, &builder_object});
	Camera* camera = camera_object.as<Camera>();
	geometry::MeshBuilder* builder = builder_object.as<geometry::MeshBuilder>();
	unsigned unknown = 0x12345678;
	t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_pointer(nullptr);
		EXPECT_STREQ("nullptr", s.type_name(-1));
		s.push_object(camera);
		EXPECT_STREQ("Camera", s.type_name(-1));
		// A kind can be readable without having a name: the mesh builder is reported as unknown,
		// yet get_object accepts it.
		s.push_object(builder);
		EXPECT_STREQ("unknown light userdata", s.type_name(-1));
		EXPECT_EQ(builder, s.get_object<geometry::MeshBuilder>(-1));
		// Points at readable memory that holds no marker known here, so it falls through to the
		// unknown name.
		s.push_pointer(&unknown);
		EXPECT_STREQ("unknown light userdata", s.type_name(-1));
		s.push_pointer(&gone_object);
		EXPECT_STREQ("unknown light userdata", s.type_name(-1));
		s.push_vector3(vector3(1, 2, 3));
		EXPECT_STREQ("Vector3", s.type_name(-1));
		EXPECT_TRUE(s.is_vector3(-1));
		s.push_int(4);
		EXPECT_STREQ("number", s.type_name(-1));
		// A bare userdata has no metatable to tell its type by.
		lua_newuserdata(L, 4);
		EXPECT_STREQ("unknown full userdata", s.type_name(-1));
		// Heavy types are identified by a registry table under their name, so the table for
		// "Crate" is put there before the first heavy push.
		lua_newtable(L);
		lua_setfield(L, LUA_REGISTRYINDEX, "Crate");
		s.push_heavy_data(17, "Crate");
		EXPECT_STREQ("Crate", s.type_name(-1));
		EXPECT_TRUE(s.is_heavy_type(-1, "Crate"));
		EXPECT_FALSE(s.is_heavy_type(-1, "Other"));
		EXPECT_EQ(17, *s.get_heavy_data<int>(-1, "Crate"));
		// The name passed to push and get is what must agree, not the C++ type: a Camera pointer
		// travels under "Crate" and comes back.
		s.push_heavy_object(camera, "Crate");
		EXPECT_EQ(camera, s.get_heavy_object<Camera>(-1, "Crate"));
		float floats[3] = {1, 2, 3};
		s.push_float_array(floats, 3, "Crate");
		EXPECT_EQ(3.0f, s.get_float_array(-1, "Crate")[2]);
	});
}

// A kind with a live test is checked by it as well as by the handle: a handle
// whose object the test does not find is refused as released, unread,
// whatever its memory holds now; a handle is named by its kind wherever
// another kind was expected, also once its object has gone; and an object's
// address is no handle.
TEST(LuaStack, KindsWithALiveTestAreCheckedByItWithoutReadingTheObject)
{
	LuaTestEnvironment t;
	LuaStackStandIn camera_object{script_type_markers::CAMERA_MARKER};
	LuaStackStandIn level_object{script_type_markers::LEVEL_MARKER};
	// Has no live test during this test, so it is still checked by its marker.
	LuaStackStandIn terrain_object{script_type_markers::TERRAIN_OBJECT_MARKER};
	// A camera that goes once it is pushed, gone past every live test: what
	// its memory holds then says Level.
	LuaStackStandIn gone_object{script_type_markers::CAMERA_MARKER};
	// Camera and Level get live tests. gone_object is not passed, so the camera test reports it as
	// gone.
	LiveStandIns live({&camera_object, &level_object});
	// The marker is set back to camera first because each call leaves it at Level. Changing it
	// after the push makes any check that reads the object betray itself: it would name the handle
	// Level, or even accept it where a Level is expected.
	auto push_gone = [&](LuaStack& s) {
		gone_object.marker = script_type_markers::CAMERA_MARKER;
		s.push_object(gone_object.as<Camera>());
		gone_object.marker = script_type_markers::LEVEL_MARKER;
	};
	// The cases separate two questions, what kind the handle is and whether its object still
	// lives. A gone camera read as a camera is "released"; read as another kind, the mismatch is
	// reported first and still names Camera.
	const std::vector<Refusal> cases = {
	    {"gone camera", push_gone, [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera has been released"},
	    {"level as camera", [&](LuaStack& s) { s.push_object(level_object.as<Level>()); },
	     [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera expected, got Level"},
	    {"level as vector", [&](LuaStack& s) { s.push_object(level_object.as<Level>()); },
	     [](LuaStack& s) { s.get_vector3(1); }, "Vector3 expected, got Level"},
	    {"gone camera as matrix", push_gone, [](LuaStack& s) { s.get_matrix4x4(1); },
	     "Matrix4x4 expected, got Camera"},
	    {"gone camera as level", push_gone, [](LuaStack& s) { s.get_object<Level>(1); }, "Level expected, got Camera"},
	    {"a live camera's address", [&](LuaStack& s) { s.push_pointer(&camera_object); },
	     [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera expected, got light userdata"},
	    {"quaternion as camera", [](LuaStack& s) { s.push_quaternion(quaternion_identity()); },
	     [](LuaStack& s) { s.get_object<Camera>(1); }, "Camera expected, got Quaternion"},
	    {"vector as quaternion", [](LuaStack& s) { s.push_vector3(vector3(1, 2, 3)); },
	     [](LuaStack& s) { s.get_quaternion(1); }, "Quaternion expected, got Vector3"},
	};
	expect_refusals(t, cases);
	std::string ok = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_object(camera_object.as<Camera>());
		EXPECT_EQ(camera_object.as<Camera>(), s.get_object<Camera>(1));
		EXPECT_STREQ("Camera", s.type_name(1));
		// is_released takes the handle as it lies on the stack, whereas liveness below takes a
		// marker and the object's own address.
		EXPECT_FALSE(lua_type_checks::is_released(L, lua_touserdata(L, 1)));
		// A kind without a live test is still checked by its marker.
		s.push_object(terrain_object.as<TerrainObject>());
		EXPECT_EQ(terrain_object.as<TerrainObject>(), s.get_object<TerrainObject>(2));
		// UNTESTED is kept apart from GONE: having no live test for a kind says nothing about the
		// object, so it must not count as released.
		EXPECT_EQ(lua_type_checks::Liveness::UNTESTED,
		          lua_type_checks::liveness(L, script_type_markers::TERRAIN_OBJECT_MARKER, &terrain_object));
		EXPECT_EQ(lua_type_checks::Liveness::GONE,
		          lua_type_checks::liveness(L, script_type_markers::CAMERA_MARKER, &gone_object));
		// The gone camera becomes index 3. Its name comes from the handle, although its memory
		// says Level by now.
		push_gone(s);
		EXPECT_STREQ("Camera", s.type_name(3));
		EXPECT_TRUE(lua_type_checks::is_released(L, lua_touserdata(L, 3)));
	});
	EXPECT_EQ("", ok);
}

// Values are pushed one after another and read by absolute index: 1 is 1.5, 2 is 5, 3 is "3.7",
// then the two id strings, the path at 6 and the table. A push added in between would shift every
// later index.
TEST(LuaStack, QueriesAndReads)
{
	LuaTestEnvironment t;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_double(1.5);
		// is_int asks whether the value is a number, not whether it is whole, so 1.5 passes both
		// checks.
		EXPECT_TRUE(s.is_int(1));
		EXPECT_TRUE(s.is_float(1));
		s.push_int(5);
		EXPECT_FALSE(s.is_string(2));
		// Reading a number as a string converts it in place on the stack, as lua_tolstring does.
		// That is why is_string is false just before this line and true just after it.
		EXPECT_STREQ("5", s.get_cstring(2));
		EXPECT_TRUE(s.is_string(2));
		// Index 10 lies above the top of the stack, and an absent value does not count as nil.
		EXPECT_FALSE(s.is_nil(10));
		s.push_cstring("3.7");
		// A numeric string is read as a number, and the integer read cuts the fraction off: "3.7"
		// gives 3.
		EXPECT_EQ(3, s.get_int(3));
		EXPECT_FLOAT_EQ(3.7f, s.get_float(3));
		EXPECT_STREQ("fallback", s.get_cstring_or(10, "fallback"));
		// Unlike get_cstring, to_cstring does not convert: a number gives null and stays a number.
		// The last read of this test relies on index 1 still holding one.
		EXPECT_EQ(nullptr, s.to_cstring(1));
		// A 64-bit id goes to Lua as text because a Lua number is a double and holds whole numbers
		// exactly only up to 2^53. The form is lower-case hexadecimal without a prefix, which
		// get_uint64_from_string reads back.
		s.push_uint64_as_string(0xABCDEF0123456789ull);
		EXPECT_STREQ("abcdef0123456789", s.get_cstring(4));
		EXPECT_EQ(0xABCDEF0123456789ull, s.get_uint64_from_string(4));
		// The largest 64-bit value, 2^64 - 1, written in decimal.
		s.push_uint64_as_string_no_hex(18446744073709551615ull);
		EXPECT_STREQ("18446744073709551615", s.get_cstring(5));
		s.push_cstring("units/box");
		EXPECT_EQ(IdString64("units/box"), s.get_resource_id(6));
		EXPECT_EQ(IdString32("units/box"), s.get_id_string_32(6));
		EXPECT_EQ(9, s.string_size(6));
		int table = s.push_new_table();
		// add_to_table appends the value on top at the next array index, so 10 lands at 1 and 20
		// at 2.
		s.push_int(10);
		s.add_to_table(table);
		s.push_int(20);
		s.add_to_table(table);
		EXPECT_EQ(2, s.table_size(table));
		s.push_int(1);
		s.set_table_field(table, "one");
		EXPECT_TRUE(s.has_table_field(table, "one"));
		EXPECT_FALSE(s.has_table_field(table, "two"));
		s.push_table_index(table, 2);
		EXPECT_EQ(20, s.get_int(-1));
		// Index 1 is still the number 1.5, so this raises the error checked below. Nothing may
		// follow it in the lambda.
		s.get_pointer(1);
	});
	EXPECT_NE(std::string::npos, error.find("userdata expected, got number")) << error;
}

// The shared checks every module reads its numbers and math values through:
// each refuses, with the argument error naming what was wanted and what came,
// exactly the values the engine cannot take, and passes everything else on.
TEST(LuaStack, CheckedReadsRefuseWhatTheEngineCannotTakeAndPassTheRest)
{
	enum Read { FINITE, FINITE_DOUBLE, POSITIVE, NON_NEGATIVE, RANGE, INT_RANGE, TIME_STEP, RATE, SIGNED_RATE };
	struct Case {
		Read read;
		double value;
		// The tail of the message after the argument number; it is searched for, not compared as a
		// whole.
		const char* error;  // null: accepted
	} cases[] = {
	    {FINITE, 1.5, nullptr},
	    {FINITE, -1e30, nullptr},
	    {FINITE, NAN, "finite number expected, got nan"},
	    {FINITE, INFINITY, "finite number expected, got inf"},
	    {FINITE, -INFINITY, "finite number expected, got -inf"},
	    {FINITE, 1e39, "finite number expected, got 1e+39"},  // no float holds it
	    {FINITE_DOUBLE, 1e39, nullptr},
	    {FINITE_DOUBLE, NAN, "finite number expected, got nan"},
	    {POSITIVE, 1e-30, nullptr},
	    {POSITIVE, 0.0, "positive finite number expected, got 0"},
	    {POSITIVE, -5, "positive finite number expected, got -5"},
	    {POSITIVE, INFINITY, "positive finite number expected, got inf"},
	    {NON_NEGATIVE, 0.0, nullptr},
	    {NON_NEGATIVE, -0.5, "non-negative finite number expected, got -0.5"},
	    {NON_NEGATIVE, NAN, "non-negative finite number expected, got nan"},
	    {RANGE, 0.0, nullptr},
	    {RANGE, 1.0, nullptr},
	    {RANGE, 1.01, "number from 0 to 1 expected, got 1.01"},
	    {RANGE, NAN, "number from 0 to 1 expected, got nan"},
	    {INT_RANGE, 3, nullptr},
	    {INT_RANGE, 0, nullptr},
	    {INT_RANGE, 7, "integer from 0 to 3 expected, got 7"},
	    {INT_RANGE, -1, "integer from 0 to 3 expected, got -1"},
	    {INT_RANGE, 1.5, "integer from 0 to 3 expected, got 1.5"},
	    {INT_RANGE, NAN, "integer from 0 to 3 expected, got nan"},
	    {INT_RANGE, 1e300, "integer from 0 to 3 expected, got 1e+300"},
	    {TIME_STEP, 0.0, nullptr},
	    {TIME_STEP, 1e6, nullptr},
	    {TIME_STEP, -0.001, "time step from 0 to 1000000 seconds expected, got -0.001"},
	    {TIME_STEP, 1.5e6, "time step from 0 to 1000000 seconds expected, got 1500000"},
	    {TIME_STEP, INFINITY, "time step from 0 to 1000000 seconds expected, got inf"},
	    {TIME_STEP, NAN, "time step from 0 to 1000000 seconds expected, got nan"},
	    {RATE, 0.0, nullptr},
	    {RATE, 2.5, nullptr},
	    {RATE, -1, "time rate from 0 to 1000000 expected, got -1"},
	    {RATE, 1e30, "time rate from 0 to 1000000 expected, got 1e+30"},
	    {RATE, NAN, "time rate from 0 to 1000000 expected, got nan"},
	    {SIGNED_RATE, -1e6, nullptr},
	    {SIGNED_RATE, -2e6, "time rate from -1000000 to 1000000 expected, got -2000000"},
	    {SIGNED_RATE, -INFINITY, "time rate from -1000000 to 1000000 expected, got -inf"},
	};
	LuaTestEnvironment t;
	for (const Case& c : cases) {
		// No case expects this value, so finding it unchanged afterwards shows that the read
		// raised its error before anything was assigned.
		double read = -12345.0;
		std::string error = t.protected_run([&](lua_State* L) {
			LuaStack s(L);
			s.push_double(c.value);
			switch (c.read) {
			case FINITE: read = s.get_finite_float(1); break;
			case FINITE_DOUBLE: read = s.get_finite_double(1); break;
			case POSITIVE: read = s.get_positive_float(1); break;
			case NON_NEGATIVE: read = s.get_non_negative_float(1); break;
			// Both ends belong to the range: the cases accept 0 and 1 and refuse 1.01.
			case RANGE: read = s.get_float_in(1, 0.0f, 1.0f); break;
			// The number must be whole as well as in range. 1.5 is refused rather than cut to 1,
			// and 1e300 is refused although no int could hold it.
			case INT_RANGE: read = s.get_int_in(1, 0, 3); break;
			case TIME_STEP: read = s.get_time_step(1); break;
			case RATE: read = s.get_time_rate(1); break;
			// The flag admits negative rates with the same limit on both sides: -1e6 passes here,
			// while plain get_time_rate refuses -1.
			case SIGNED_RATE: read = s.get_time_rate(1, true); break;
			}
		});
		if (c.error) {
			EXPECT_NE(std::string::npos, error.find(c.error)) << c.value << ": " << error;
			EXPECT_NE(std::string::npos, error.find("bad argument #1")) << error;
			EXPECT_EQ(-12345.0, read) << "a refused read hands nothing on";
		} else {
			EXPECT_EQ("", error) << c.value;
			// All reads but FINITE_DOUBLE are compared after rounding through float, since -1e30
			// has no exact float. The double read is compared unrounded: its accepted value 1e39
			// is beyond the largest float, about 3.4e38.
			EXPECT_EQ(c.read == FINITE_DOUBLE ? c.value : static_cast<double>(static_cast<float>(c.value)), read);
		}
	}
}

// Fields of parameter and option tables: the same kinds of number, the errors
// naming the field; a missing field is the fallback or, without one, an error.
TEST(LuaStack, NumberFieldsAreCheckedAsArgumentsAndNamed)
{
	LuaTestEnvironment t;
	// Lua numbers are doubles, so 1e39 is an ordinary value in the table and becomes a problem
	// only when read as a float. 0/0 is how a script makes a nan.
	ASSERT_EQ("", t.run("fields = {one = 1, zero = 0, below = -2, huge = 1e39, nan = 0/0, text = 'x'}"));
	struct Case {
		const char* key;
		LuaStack::NumberKind kind;
		// Whether the read is given the fallback 7. It replaces a missing field only: 'nan',
		// 'below' and 'text' are refused even with a fallback.
		bool fallback;
		float read;
		const char* error;  // null: accepted
	} cases[] = {
	    {"one", LuaStack::POSITIVE_NUMBER, false, 1.0f, nullptr},
	    {"zero", LuaStack::NON_NEGATIVE_NUMBER, false, 0.0f, nullptr},
	    {"below", LuaStack::FINITE_NUMBER, false, -2.0f, nullptr},
	    {"zero", LuaStack::POSITIVE_NUMBER, false, 0, "Field 'zero': positive finite number expected, got 0"},
	    {"below", LuaStack::NON_NEGATIVE_NUMBER, true, 0, "Field 'below': non-negative finite number expected, got -2"},
	    {"huge", LuaStack::FINITE_NUMBER, false, 0, "Field 'huge': finite number expected, got 1e+39"},
	    {"nan", LuaStack::FINITE_NUMBER, true, 0, "Field 'nan': finite number expected, got nan"},
	    {"text", LuaStack::FINITE_NUMBER, true, 0, "Field 'text': number expected, got string"},
	    {"missing", LuaStack::FINITE_NUMBER, true, 7.0f, nullptr},
	    {"missing", LuaStack::FINITE_NUMBER, false, 0, "Field 'missing': number expected, got nil"},
	};
	for (const Case& c : cases) {
		// Keeps the float sentinel's role: a refused field must leave it untouched.
		float read = -12345.0f;
		int top_after = -1;
		const std::string error = t.protected_run([&](lua_State* L) {
			LuaStack s(L);
			lua_getglobal(L, "fields");
			const int top = lua_gettop(L);
			// The two forms address the same table in different ways, one relative to the top and
			// one by absolute index. The relative form has to find the table even though reading a
			// field pushes a value above it.
			read = c.fallback ? s.get_number_field_or(-1, c.key, c.kind, 7.0f) : s.get_number_field(top, c.key, c.kind);
			// Reached only when the read succeeds. The difference from the earlier top must be 0,
			// or each field read would leave a value behind.
			top_after = lua_gettop(L) - top;
		});
		if (c.error) {
			EXPECT_NE(std::string::npos, error.find(c.error)) << c.key << ": " << error;
			EXPECT_EQ(-12345.0f, read);
		} else {
			EXPECT_EQ("", error) << c.key;
			EXPECT_EQ(c.read, read) << c.key;
			EXPECT_EQ(0, top_after) << "the field is popped";
		}
	}
}

// The accepted values come first in one protected call, then one broken component at a time. The
// errors print every component, so a script's author can see which one is bad.
TEST(LuaStack, CheckedMathReadsRefuseAnyComponentThatIsNotFinite)
{
	LuaTestEnvironment t;
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_vector3(Vector3{1, 2, 3});
		EXPECT_EQ(2.0f, s.get_finite_vector3(1).y);
		Quaternion q{0, 0, 0, 1};
		s.push_quaternion(q);
		EXPECT_EQ(1.0f, s.get_finite_quaternion(2).w);
		Matrix4x4 m = matrix4x4_identity();
		s.push_matrix4x4(m);
		// v[15] is the last element of the identity's diagonal, so a 1 there shows that the whole
		// matrix arrived.
		EXPECT_EQ(1.0f, s.get_finite_matrix4x4(3).v[15]);
		// The bound itself is allowed on both sides: -1e18 and 1e18 pass a limit of 1e18.
		s.push_vector3(Vector3{-1e18f, 0, 1e18f});
		EXPECT_EQ(1e18f, s.get_vector3_within(4, 1e18f).z);
	});
	EXPECT_EQ("", error);
	struct Case {
		// Selects the read: 0 is a finite Vector3, 1 a Quaternion, 2 a Matrix4x4 and 3 a Vector3
		// within 1e18.
		int kind;
		// Index of the component to spoil, counted from x, or into the matrix's flat array. {0, 2,
		// INFINITY} turns (1, 2, 3) into (1, 2, inf).
		int bad;
		float value;
		const char* error;
	} cases[] = {
	    {0, 0, NAN, "finite Vector3 expected, got (nan, 2, 3)"},
	    {0, 2, INFINITY, "finite Vector3 expected, got (1, 2, inf)"},
	    {1, 3, NAN, "finite Quaternion expected, got (0, 0, 0, nan)"},
	    {2, 13, -INFINITY, "finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -inf, 0, 1)"},
	    {3, 1, -1e20f, "Vector3 within +-1e+18 expected, got (1, -1.00000002e+20, 3)"},
	    {3, 0, NAN, "Vector3 within +-1e+18 expected, got (nan, 2, 3)"},
	    {3, 2, INFINITY, "Vector3 within +-1e+18 expected, got (1, 2, inf)"},
	};
	// The bad component changes place from case to case, so a check that looked only at the first
	// one would not pass. -1e20f prints as -1.00000002e+20 because the nearest float is shown to
	// nine digits.
	for (const Case& c : cases) {
		error = t.protected_run([&](lua_State* L) {
			LuaStack s(L);
			if (c.kind == 0) {
				Vector3 v{1, 2, 3};
				(&v.x)[c.bad] = c.value;
				s.push_vector3(v);
				s.get_finite_vector3(1);
			} else if (c.kind == 3) {
				Vector3 v{1, 2, 3};
				(&v.x)[c.bad] = c.value;
				s.push_vector3(v);
				s.get_vector3_within(1, 1e18f);
			} else if (c.kind == 1) {
				Quaternion q{0, 0, 0, 1};
				(&q.x)[c.bad] = c.value;
				s.push_quaternion(q);
				s.get_finite_quaternion(1);
			} else {
				Matrix4x4 m = matrix4x4_identity();
				m.v[c.bad] = c.value;
				s.push_matrix4x4(m);
				s.get_finite_matrix4x4(1);
			}
		});
		EXPECT_NE(std::string::npos, error.find(c.error)) << error;
	}
	// A value of the wrong type is refused as such, before any component is looked at.
	error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_double(1);
		s.get_finite_vector3(1);
	});
	EXPECT_NE(std::string::npos, error.find("userdata expected, got number")) << error;
}

// Text the engine decodes: broken sequences and code points no encoding
// holds are refused with the byte they start at, anything else is handed on.
TEST(LuaStack, Utf8TextIsRefusedAtItsFirstBrokenSequence)
{
	// Positions count bytes from 1 and name the start of the broken sequence, not the byte that
	// breaks it: in "\xe2\x82z" the z is the third byte, but the error says 1. In "ab\xff" the
	// sequence starts at the third byte.
	const struct {
		const char* text;
		const char* error;  // null: accepted
	} cases[] = {
	    {"", nullptr},
	    {"plain", nullptr},
	    {"\xe2\x82\xac and \xf0\x9f\x98\x80", nullptr},
	    {"\xf4\x8f\xbf\xbf", nullptr},  // U+10FFFF, the last code point
	    {"ab\xff", "UTF-8 text expected, got a broken sequence at byte 3"},
	    {"\x80", "got a broken sequence at byte 1"},
	    {"x\xc3", "got a broken sequence at byte 2"},  // cut by the end
	    {"\xe2\x82z", "got a broken sequence at byte 1"},
	    {"\xf4\x90\x80\x80", "got a broken sequence at byte 1"},  // past U+10FFFF
	    {"\xf7\xbf\xbf\xbf", "got a broken sequence at byte 1"},
	};
	LuaTestEnvironment t;
	for (const auto& c : cases) {
		// Stays null when the read raises its error, which the refused cases check.
		const char* read = nullptr;
		const std::string error = t.protected_run([&](lua_State* L) {
			LuaStack s(L);
			s.push_cstring(c.text);
			read = s.get_utf8_string(1);
		});
		if (c.error) {
			EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << ": " << error;
			EXPECT_NE(std::string::npos, error.find("bad argument #1")) << error;
			EXPECT_EQ(nullptr, read);
		} else {
			EXPECT_EQ("", error) << c.text;
			EXPECT_STREQ(c.text, read);
		}
	}
	// A boolean is not turned into text; it fails as a wrong type before any decoding.
	const std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_bool(true);
		s.get_utf8_string(1);
	});
	EXPECT_NE(std::string::npos, error.find("string expected, got boolean")) << error;

	// A field of an option table: nil is no text, and the errors name the field.
	const struct {
		// A chunk that returns the option table. Lua's decimal escapes \195\169 are the bytes c3
		// a9, the UTF-8 form of one accented letter.
		const char* lua;
		const char* read;
		const char* error;
	} fields[] = {
	    {"return {title = 'caf\\195\\169'}", "caf\xc3\xa9", ""},
	    {"return {}", nullptr, ""},
	    {"return {title = 'ab\\255'}", nullptr, "Field 'title': UTF-8 text expected, got a broken sequence at byte 3"},
	    {"return {title = true}", nullptr, "Field 'title': string expected, got boolean"},
	};
	for (const auto& f : fields) {
		const char* read = nullptr;
		const std::string field_error = t.protected_run([&](lua_State* L) {
			// The chunk leaves its table on top of the stack, where the field read finds it at -1.
			luaL_dostring(L, f.lua);
			read = LuaStack(L).get_utf8_field_or_null(-1, "title");
		});
		EXPECT_NE(std::string::npos, field_error.find(f.error)) << f.lua << ": " << field_error;
		if (f.read)
			EXPECT_STREQ(f.read, read) << f.lua;
		else
			EXPECT_EQ(nullptr, read) << f.lua;
	}
}

// Peer ids read from text exactly as sscanf's "%llx" reads them, whether
// the plain digits take the direct path or not.
TEST(LuaStack, HexPeerIdsReadAsScanfReadsThem)
{
	LuaTestEnvironment t;
	// Covers plain digits in both cases, 16 digits and one more, leading zeros, and what scanf
	// itself accepts: leading space, a sign, a 0x prefix, and digits followed by other text, where
	// "12g" reads as 0x12.
	const char* const texts[] = {"0",  "a1",       "ABCdef",          "ffffffffffffffff", "10000000000000000",
	                             " b2", "0x1f",     "-1",              "12g",              "g",
	                             "",    "+7",       "0000000000000000a1"};
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		for (const char* text : texts) {
			unsigned long long expected = 0;
			// For "g" and the empty text scanf converts nothing, and the expected id is then 0.
			if (sscanf(text, "%llx", &expected) != 1)
				expected = 0;
			s.push_cstring(text);
			EXPECT_EQ(expected, s.get_uint64_from_string(-1)) << '"' << text << '"';
			s.pop();
		}
	});
	EXPECT_EQ("", error);
}

// A view covers the top part of the Lua stack. Its start is fixed when it is made and its size
// follows the stack's top, so values pushed later belong to it as well.
TEST(LuaStack, ViewsAndPrepend)
{
	LuaTestEnvironment t;
	lua_State* L = t.L;
	lua_pushstring(L, "f");
	lua_pushstring(L, "a");
	lua_pushstring(L, "b");
	// Covers the top two values, so index 1 is "a" and the "f" beneath stays outside.
	LuaStack view(L, 2);
	EXPECT_EQ(2, view.size());
	EXPECT_STREQ("a", view.get_cstring(1));
	lua_pushstring(L, "g");
	EXPECT_EQ(3, view.size());
	// Moves the value on top to just below the view, giving f, g, a, b. The view's start moves up
	// with it, so "a" is index 1 again and "g" is at absolute index 2.
	view.prepend();
	EXPECT_EQ(2, view.size());
	EXPECT_STREQ("a", view.get_cstring(1));
	EXPECT_STREQ("b", view.get_cstring(2));
	EXPECT_STREQ("g", lua_tostring(L, 2));
	// Drops one value from the front of the view, so "b" becomes index 1.
	view.consume(1);
	EXPECT_STREQ("b", view.get_cstring(1));
	// Upvalues are addressed by pseudo-indices below the globals index, which is -10002 in Lua
	// 5.1, so the first one is -10003.
	EXPECT_EQ(-10003, LuaStack::up_value(1));
	LuaStack empty(L, 0);
	EXPECT_TRUE(empty.empty());
	lua_settop(L, 0);
}

// A script reference keeps a value alive while it is off the stack, and call runs a function that
// lies on the stack beneath its arguments.
TEST(LuaStack, ScriptReferencesAndCalls)
{
	LuaTestEnvironment t;
	lua_State* L = t.L;
	t.run("function twice(x) return 2 * x end");
	LuaStack s(L, 0);
	s.push_cstring("kept");
	// The reference does not pop the value, so the original is popped separately. What is pushed
	// back afterwards can only come from the reference.
	int ref = s.make_script_reference(-1);
	s.pop();
	s.push_script_reference(ref);
	EXPECT_STREQ("kept", s.get_cstring(1));
	// Each reference must be freed once, or its value stays reachable for as long as the Lua state
	// lives.
	s.free_script_reference(ref);
	s.clear();

	lua_getglobal(L, "twice");
	s.push_int(21);
	// The last argument is the number of arguments on the stack. Function and argument are
	// replaced by the result, so twice(21) leaves 42 at index 1.
	EXPECT_TRUE(s.call(IGNORE_ERROR, 1));
	EXPECT_EQ(42, s.get_int(1));
	s.clear();
	lua_getglobal(L, "error");
	s.push_cstring("oops");
	// With IGNORE_ERROR a failing call returns false and the test goes on. The stack is then
	// emptied whatever the call left there.
	EXPECT_FALSE(s.call(IGNORE_ERROR, 0));
	lua_settop(L, 0);
}

// A script may keep a unit longer than the engine does. Its tagged value stays on the stack
// unchanged, and only looking it up shows that the unit is gone.
TEST(LuaStack, DeletedUnitsAreALuaError)
{
	LuaTestEnvironment t;
	int fake_unit = 0;
	// The address of a local int is registered as the unit; what the test checks is that this same
	// address comes back while the reference is valid.
	UnitReference r = unit_reference::new_reference(reinterpret_cast<Unit*>(&fake_unit));
	std::string error = t.protected_run([&](lua_State* L) {
		LuaStack s(L);
		s.push_unit_reference(r);
		EXPECT_EQ(reinterpret_cast<Unit*>(&fake_unit), s.get_unit(1));
		unit_reference::remove_reference(r);
		// After the removal the two reads differ: get_unit_pointer answers with null, for callers
		// that handle a deleted unit, while get_unit raises the error and must therefore come
		// last.
		EXPECT_EQ(nullptr, s.get_unit_pointer(1));
		s.get_unit(1);
	});
	EXPECT_NE(std::string::npos, error.find("Accessing a deleted unit.")) << error;
}

// EXPECT_EXIT runs its statement in a child process, so the assertion can end that process with
// code 1 while the test itself continues. The expected text is a regular expression, which is why
// the stars and parentheses of the second message are escaped.
TEST(LuaStackDeathTest, NullObjectsAndRawUnitsAreNeverPushed)
{
	LuaTestEnvironment t;
	LuaStack s(t.L);
	EXPECT_EXIT(s.push_object(static_cast<Camera*>(nullptr)), testing::ExitedWithCode(1),
	            "Assertion failed: t\n\nCannot push nullptr objects, push a lua nil instead.");
	// Pushed under the type Camera to show that the assertion goes by the marker in the object,
	// not by the C++ type.
	LuaStackStandIn raw_unit{script_type_markers::UNIT_MARKER};
	EXPECT_EXIT(s.push_object(raw_unit.as<Camera>()), testing::ExitedWithCode(1),
	            "Assertion failed: \\*\\(int \\*\\)t != 0x19c562a3\n\nCannot push raw units, use UnitReference");
}

}  // namespace
}  // namespace kelvaron
