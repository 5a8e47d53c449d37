// The rings of temporary math values: the live limit, staleness across
// top-level calls, the counts scripts save and restore, and no allocation.

#include "application/script/lua_environment.h"

#include "tests/application/script/lua_test_environment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvaron {
namespace {

using test::LuaTestEnvironment;

// The first Lua argument becomes x, while y and z are fixed. A call without arguments also works,
// since lua_tonumber gives 0 for a missing value; the counting test calls it that way.
int make_vector(lua_State* L)
{
	LuaStack s(L);
	s.push_vector3(vector3(static_cast<float>(lua_tonumber(L, 1)), 2.0f, 3.0f));
	return 1;
}

// Takes n temporaries within a single C call. Each pop removes the value from the Lua stack only;
// its ring entry still counts, so n reaches the live limit while the stack stays flat.
int make_vectors(lua_State* L)
{
	int n = static_cast<int>(lua_tointeger(L, 1));
	LuaStack s(L);
	for (int i = 0; i < n; ++i) {
		s.push_vector3(vector3(1.0f, 2.0f, 3.0f));
		s.pop();
	}
	return 0;
}

int make_matrix(lua_State* L)
{
	LuaStack(L).push_matrix4x4(matrix4x4_identity());
	return 1;
}

int make_quaternion(lua_State* L)
{
	LuaStack(L).push_quaternion(quaternion(0.0f, 0.0f, 0.0f, 1.0f));
	return 1;
}

// Reads x through get_vector3, which raises the "Vector3 expected" error when the argument is no
// longer live. Tests use it to tell a live value from a stale one.
int vector_x(lua_State* L)
{
	LuaStack s(L);
	s.push_float(s.get_vector3(1)->x);
	return 1;
}

// Unlike vector_x this raises nothing for a stale value, so a script can ask what became of one it
// kept.
int type_name_of(lua_State* L)
{
	LuaStack s(L);
	s.push_cstring(s.type_name(1));
	return 1;
}

int is_vector(lua_State* L)
{
	LuaStack s(L);
	s.push_bool(s.is_vector3(1));
	return 1;
}

void register_functions(LuaTestEnvironment& t)
{
	t.env->add_global_function("make_vector", &make_vector);
	t.env->add_global_function("make_vectors", &make_vectors);
	t.env->add_global_function("make_matrix", &make_matrix);
	t.env->add_global_function("make_quaternion", &make_quaternion);
	t.env->add_global_function("vector_x", &vector_x);
	t.env->add_global_function("type_name_of", &type_name_of);
	t.env->add_global_function("is_vector", &is_vector);
}

// Three calls trace the limit: 49999 vectors fit, the next one on top of them is refused, and a
// clearing call makes room again.
TEST(TempMathValues, TheLiveLimitIsOneBelowHalfTheRing)
{
	LuaTestEnvironment t;
	register_functions(t);
	t.run("function make(n) make_vectors(n) end");
	LuaStack args = t.env->stack();
	args.push_int(49999);
	EXPECT_FALSE(t.env->call_global("make", IGNORE_ERROR, args).error());
	lua_settop(t.L, 0);

	args = t.env->stack();
	args.push_int(49999);
	// Without clearing, the 49999 vectors of the first call are still live, so the very first
	// vector of this call would be number 50000 and is refused.
	LuaStack r = t.env->call_global_no_clear("make", IGNORE_ERROR, args);
	ASSERT_TRUE(r.error());
	EXPECT_NE(nullptr, strstr(r.to_cstring(1), "Too many temp Vector3")) << r.to_cstring(1);
	lua_settop(t.L, 0);

	args = t.env->stack();
	args.push_int(1);
	// call_global expires what earlier calls left, so even after the refusal a single vector fits.
	EXPECT_FALSE(t.env->call_global("make", IGNORE_ERROR, args).error());
	lua_settop(t.L, 0);
}

TEST(TempMathValues, EachRingNamesItsType)
{
	LuaTestEnvironment t;
	register_functions(t);
	// Each clearing call starts from no live values, so iterations 1 to 49999 succeed and the last
	// one raises the error.
	t.run("function many(f) for i = 1, 50000 do f() end end");
	LuaStack args = t.env->stack();
	// The function is pushed onto the same Lua stack after args was taken, which makes it the
	// argument f of many.
	lua_getglobal(t.L, "make_matrix");
	EXPECT_NE(nullptr, strstr(t.env->call_global("many", IGNORE_ERROR, args).to_cstring(1), "Too many temp Matrix4x4"));
	lua_settop(t.L, 0);
	args = t.env->stack();
	lua_getglobal(t.L, "make_quaternion");
	EXPECT_NE(nullptr,
	          strstr(t.env->call_global("many", IGNORE_ERROR, args).to_cstring(1), "Too many temp Quaternion"));
	lua_settop(t.L, 0);
}

// A global can hold the address of a temporary beyond the call that made it. The next clearing
// call must turn that into an error or a "Stale" name, not into another vector's numbers.
TEST(TempMathValues, ValuesOfAnEarlierTopLevelCallAreStale)
{
	LuaTestEnvironment t;
	register_functions(t);
	t.run("function keep() kept = make_vector(7) return vector_x(kept) end "
	      "function use() return vector_x(kept) end "
	      "function name() return type_name_of(kept), is_vector(kept) end");
	LuaStack r = t.env->call_global("keep", IGNORE_ERROR);
	ASSERT_FALSE(r.error());
	EXPECT_EQ(7.0f, r.get_float(1));
	lua_settop(t.L, 0);

	lua_getglobal(t.L, "kept");
	// The userdata is the address of the ring entry itself. Holding it lets the test look at the
	// entry's memory after it has expired; fetching the global is no top-level call and expires
	// nothing.
	const TempVector3* slot = static_cast<const TempVector3*>(lua_touserdata(t.L, -1));
	lua_settop(t.L, 0);

	r = t.env->call_global("use", IGNORE_ERROR);
	ASSERT_TRUE(r.error());
	EXPECT_NE(nullptr, strstr(r.to_cstring(1), "Vector3 expected")) << r.to_cstring(1);
	lua_settop(t.L, 0);
	r = t.env->call_global("name", IGNORE_ERROR);
	EXPECT_STREQ("Stale Vector3", r.get_cstring(1));
	EXPECT_FALSE(r.to_boolean(2));
	lua_settop(t.L, 0);
	// Expiry overwrites the entry as well as ending its life: the marker changes and x becomes
	// infinite, so native code still holding the pointer does not read the old 7.
	EXPECT_EQ(static_cast<int>(TempVector3::STALE_MARKER), slot->marker);
	EXPECT_TRUE(std::isinf(slot->data.x));
}

// Counterpart of the stale case: the same kept global is read by a second call, but through
// call_global_no_clear, so the value is still 7.
TEST(TempMathValues, CallsThatDoNotClearKeepTheValuesLive)
{
	LuaTestEnvironment t;
	register_functions(t);
	t.run("function keep() kept = make_vector(7) end function use() return vector_x(kept) end");
	t.env->call_global("keep", IGNORE_ERROR);
	lua_settop(t.L, 0);
	LuaStack r = t.env->call_global_no_clear("use", IGNORE_ERROR);
	EXPECT_FALSE(r.error());
	EXPECT_EQ(7.0f, r.get_float(1));
	lua_settop(t.L, 0);
}

TEST(TempMathValues, CountsAreReadAndRestored)
{
	LuaTestEnvironment t;
	register_functions(t);
	t.env->call_global("make_vector", IGNORE_ERROR);
	t.env->call_global_no_clear("make_vector", IGNORE_ERROR);
	t.env->call_global_no_clear("make_matrix", IGNORE_ERROR);
	lua_settop(t.L, 0);
	unsigned v = 0, q = 0, m = 0;
	// The order is vectors, quaternions, matrices. The first call cleared and made one vector, the
	// other two added a vector and a matrix without clearing, which gives 2, 0 and 1.
	t.env->temp_count(v, q, m);
	EXPECT_EQ(2u, v);
	EXPECT_EQ(0u, q);
	EXPECT_EQ(1u, m);

	std::string out;
	t.protected_run([&](lua_State* L) {
		LuaEnvironment* env = LuaEnvironment::get(L);
		unsigned v0, q0, m0;
		env->temp_count(v0, q0, m0);
		TempVector3* first = env->temp_vector3(L, vector3(1, 1, 1));
		// Starts at 1 because first is already taken, making 1000 vectors in all.
		for (int i = 1; i < 1000; ++i)
			env->temp_vector3(L, vector3(0, 0, 0));
		// Restoring the saved counts hands back all 1000 at once, so the next vector lands where
		// first was.
		env->set_temp_count(v0, q0, m0);
		unsigned v1, q1, m1;
		env->temp_count(v1, q1, m1);
		EXPECT_EQ(v0, v1);
		// Dropped temporaries keep their live marker; the next one reuses the first slot.
		EXPECT_EQ(static_cast<int>(TempVector3::MARKER), first->marker);
		EXPECT_EQ(first, env->temp_vector3(L, vector3(2, 2, 2)));
	});
}

TEST(TempMathValues, TemporariesCostNoAllocation)
{
	LuaTestEnvironment t;
	register_functions(t);
	t.run("function loop() local x = 0 for i = 1, 10000 do x = x + vector_x(make_vector(i)) end return x end");
	// A first run outside the measurement, so that memory needed only once is not charged to the
	// loop. Its 10000 vectors stay well below the live limit.
	t.env->call_global("loop", IGNORE_ERROR);
	lua_settop(t.L, 0);
	size_t before = t.env->allocator().total_allocated();
	unsigned count_before = t.env->frame_alloc_count();
	LuaStack r = t.env->call_global("loop", IGNORE_ERROR);
	EXPECT_FALSE(r.error());
	lua_settop(t.L, 0);
	EXPECT_EQ(count_before, t.env->frame_alloc_count());
	EXPECT_EQ(before, t.env->allocator().total_allocated());
}

// A ring of eight whose entry numbers wrap at 2^32 while its slots wrap at 8.
TEST(TempMathValues, ARingKeepsItsLiveEntriesAcrossBothWraps)
{
	// Entry number 0xFFFFFFFE is 6 modulo 8, so number and slot agree at the start. The five
	// entries taken get numbers 0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2 and slots 6, 7, 0, 1, 2.
	TempRing<TempVector3, 8> ring;
	ring.begin = ring.end = 0xFFFFFFFEu;
	ring.begin_slot = ring.end_slot = 6;
	const unsigned limit = 6;
	TempVector3* taken[5];
	for (unsigned i = 0; i < 5; ++i) {
		taken[i] = ring.take(vector3(static_cast<float>(i), 0, 0), limit);
		ASSERT_NE(nullptr, taken[i]);
		EXPECT_EQ(&ring.entries[(6 + i) % 8], taken[i]);
	}
	EXPECT_EQ(5u, ring.count());
	// One below the limit is the most: a refusal writes nothing.
	TempVector3 before = ring.entries[3];
	// Slot 3 follows the last one taken and would be written next, which is why its bytes are
	// compared before and after.
	EXPECT_EQ(nullptr, ring.take(vector3(9, 9, 9), limit));
	EXPECT_EQ(5u, ring.count());
	EXPECT_EQ(0, memcmp(&before, &ring.entries[3], sizeof(before)));
	for (TempVector3* t : taken)
		EXPECT_EQ(t, ring.live(t));
	// Slots 3 to 5 carry the live marker of a new entry but hold no live one.
	for (unsigned slot : {3u, 4u, 5u}) {
		EXPECT_EQ(static_cast<int>(TempVector3::MARKER), ring.entries[slot].marker);
		EXPECT_EQ(nullptr, ring.live(&ring.entries[slot])) << slot;
	}
	// live() accepts an arbitrary address and must reject one inside an entry, one just past the
	// array and null.
	EXPECT_EQ(nullptr, ring.live(reinterpret_cast<char*>(taken[0]) + 4));
	EXPECT_EQ(nullptr, ring.live(ring.entries + 8));
	EXPECT_EQ(nullptr, ring.live(nullptr));

	// Handing the last three back leaves their markers but not their life.
	ring.set_count(2);
	EXPECT_EQ(taken[0], ring.live(taken[0]));
	EXPECT_EQ(taken[1], ring.live(taken[1]));
	for (unsigned i = 2; i < 5; ++i) {
		EXPECT_EQ(static_cast<int>(TempVector3::MARKER), taken[i]->marker);
		EXPECT_EQ(nullptr, ring.live(taken[i])) << i;
	}
	// With two entries left the end is back at slot 0, which was taken[2]'s.
	EXPECT_EQ(taken[2], ring.take(vector3(7, 7, 7), limit));

	// Three entries are live here, numbers 0xFFFFFFFE, 0xFFFFFFFF and 0. Expiring moves the
	// beginning up to the end, so both the number and the slot come to 1.
	ring.expire();
	EXPECT_EQ(0u, ring.count());
	EXPECT_EQ(1u, ring.begin);
	EXPECT_EQ(1u, ring.begin_slot);
	for (unsigned i = 0; i < 3; ++i) {
		EXPECT_EQ(static_cast<int>(TempVector3::STALE_MARKER), taken[i]->marker);
		EXPECT_TRUE(std::isinf(taken[i]->data.x));
		EXPECT_EQ(nullptr, ring.live(taken[i]));
	}
}

TEST(TempMathValues, AnEntryOutsideTheWindowIsNoTemporary)
{
	LuaTestEnvironment t;
	t.protected_run([&](lua_State* L) {
		LuaEnvironment* env = LuaEnvironment::get(L);
		unsigned v, q, m;
		env->temp_count(v, q, m);
		TempVector3* kept = env->temp_vector3(L, vector3(1, 2, 3));
		TempQuaternion* rotation = env->temp_quaternion(L, quaternion(0, 0, 0, 1));
		EXPECT_EQ(kept, env->live_vector3(kept));
		EXPECT_EQ(rotation, env->live_quaternion(rotation));
		// Each ring knows its own entries only: a live vector is no live quaternion.
		EXPECT_EQ(nullptr, env->live_quaternion(kept));
		EXPECT_EQ(nullptr, env->live_vector3(reinterpret_cast<char*>(kept) + 4));
		int local = 0;
		EXPECT_EQ(nullptr, env->live_vector3(&local));
		env->set_temp_count(v, q, m);
		// The slot still says live, but it lies outside the live entries.
		EXPECT_EQ(static_cast<int>(TempVector3::MARKER), kept->marker);
		EXPECT_EQ(nullptr, env->live_vector3(kept));
		EXPECT_EQ(nullptr, env->live_quaternion(rotation));
		LuaStack s(L);
		// Pushes the bare address of the dropped entry. The name comes out stale although the
		// marker still says live, so the marker alone does not decide.
		s.push_pointer(kept);
		EXPECT_STREQ("Stale Vector3", s.type_name(-1));
		EXPECT_FALSE(s.is_vector3(-1));
		s.pop();
	});
}

TEST(TempMathValuesDeathTest, CountsBeyondTheLimitAssert)
{
	LuaTestEnvironment t;
	// The statement runs in a child process, which the assertion ends with code 1. The text is a
	// regular expression, hence the escaped brackets. The bad count sits in the quaternion
	// position; 50000 itself is within the accepted range, although taking values stops at 49999.
	EXPECT_EXIT(t.env->set_temp_count(0, 50001, 0), testing::ExitedWithCode(1),
	            "Assertion failed: count <= MAX_TEMP_COUNT\n\nTemporary count 50001 out of range \\[0, 50000\\]");
}

}  // namespace
}  // namespace kelvaron
