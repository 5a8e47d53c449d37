#include "foundation/utility/script_handles.h"

#include "foundation/utility/script_type_markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace kelvaron;

namespace {

namespace m = script_type_markers;

// The calling thread's table for one test.
struct Table {
	Table() { script_handles::acquire(); }
	~Table() { script_handles::release(); }
};

// An engine object as the table sees it: the marker opens it.
struct Object {
	unsigned marker;
	unsigned pad[3];
};

TEST(ScriptHandles, AHandleNamesItsObjectWhileItLivesAndNothingOnceItHasGone)
{
	Table table;
	Object camera{m::CAMERA_MARKER, {}};
	void* h = script_handles::handle(&camera, m::CAMERA_MARKER);
	ASSERT_NE(nullptr, h);
	EXPECT_TRUE(script_handles::is_handle(h));
	EXPECT_EQ(h, script_handles::handle(&camera, m::CAMERA_MARKER)) << "the same value for as long as it lives";
	EXPECT_EQ(&camera, script_handles::target(h).object);
	EXPECT_EQ(m::CAMERA_MARKER, script_handles::target(h).marker);
	EXPECT_EQ(1u, script_handles::live_handles());

	// Another camera takes the address: the old value names neither.
	script_handles::gone(&camera, m::CAMERA_MARKER);
	EXPECT_EQ(nullptr, script_handles::target(h).object);
	EXPECT_EQ(m::CAMERA_MARKER, script_handles::target(h).marker) << "a gone object's value keeps its kind";
	void* again = script_handles::handle(&camera, m::CAMERA_MARKER);
	EXPECT_NE(h, again);
	EXPECT_EQ(&camera, script_handles::target(again).object);
	EXPECT_EQ(nullptr, script_handles::target(h).object);
	// Going twice, or going without a handle, changes nothing.
	script_handles::gone(&camera, m::LIGHT_MARKER);
	EXPECT_EQ(&camera, script_handles::target(again).object);
}

TEST(ScriptHandles, KindsAtOneAddressHaveHandlesOfTheirOwn)
{
	Table table;
	Object o{m::LOD_OBJECT_MARKER, {}};
	void* lod = script_handles::handle(&o, m::LOD_OBJECT_MARKER);
	void* volume = script_handles::handle(&o, m::BOUNDING_VOLUME_MARKER);
	EXPECT_NE(lod, volume);
	script_handles::gone(&o, m::BOUNDING_VOLUME_MARKER);
	EXPECT_EQ(&o, script_handles::target(lod).object);
	EXPECT_EQ(nullptr, script_handles::target(volume).object);
}

// What no table made names nothing and has no kind: values of other tags,
// slots never used, kinds out of range, and markers of no object kind.
TEST(ScriptHandles, ValuesNoTableMadeNameNothing)
{
	Table table;
	Object o{m::GUI_MARKER, {}};
	void* h = script_handles::handle(&o, m::GUI_MARKER);
	const uintptr_t v = reinterpret_cast<uintptr_t>(h);
	const struct {
		const char* what;
		uintptr_t value;
	} cases[] = {
	    {"a pointer", reinterpret_cast<uintptr_t>(&o)},
	    {"a unit reference", 5u * 4u + 1u},
	    {"an entity", 5u * 4u + 3u},
	    {"null", 0u},
	    {"a slot never used", v + (uintptr_t(1) << 30)},
	    {"kind 0", v & ~(uintptr_t(31) << 2)},
	    {"a kind past the last", v | (uintptr_t(31) << 2)},
	};
	for (const auto& c : cases) {
		const script_handles::Target t = script_handles::target(reinterpret_cast<void*>(c.value));
		EXPECT_EQ(nullptr, t.object) << c.what;
		EXPECT_EQ(0u, t.marker) << c.what;
	}
	EXPECT_EQ(nullptr, script_handles::handle(&o, m::VECTOR3_MARKER)) << "a temporary is no object";
	EXPECT_EQ(nullptr, script_handles::handle(&o, m::UNIT_MARKER));
	EXPECT_EQ(nullptr, script_handles::handle(nullptr, m::GUI_MARKER));
}

// However often objects come and go at one address, no value is made twice:
// a slot whose generations run out is never used again.
TEST(ScriptHandles, NoValueIsMadeTwice)
{
	Table table;
	Object o{m::MATERIAL_MARKER, {}};
	std::set<uintptr_t> seen;
	for (unsigned i = 0; i < 40000; ++i) {
		void* h = script_handles::handle(&o, m::MATERIAL_MARKER);
		ASSERT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(h)).second) << "value made again at round " << i;
		script_handles::gone(&o, m::MATERIAL_MARKER);
	}
	EXPECT_EQ(0u, script_handles::live_handles());
}

// Many live objects, half of them gone in a scattered order: every other
// one is still found by its object and by its value.
TEST(ScriptHandles, ObjectsThatGoLeaveTheOthersFound)
{
	Table table;
	std::vector<Object> objects(5000, Object{m::LINEOBJECT_MARKER, {}});
	std::vector<void*> handles;
	for (Object& o : objects)
		handles.push_back(script_handles::handle(&o, m::LINEOBJECT_MARKER));
	for (unsigned i = 0; i < objects.size(); i += 2)
		script_handles::gone(&objects[(i * 7919u) % objects.size()], m::LINEOBJECT_MARKER);
	unsigned live = 0;
	for (unsigned i = 0; i < objects.size(); ++i) {
		const bool went = script_handles::target(handles[i]).object == nullptr;
		if (!went) {
			++live;
			EXPECT_EQ(&objects[i], script_handles::target(handles[i]).object);
			EXPECT_EQ(handles[i], script_handles::handle(&objects[i], m::LINEOBJECT_MARKER)) << i;
		}
	}
	EXPECT_EQ(live, script_handles::live_handles());
	EXPECT_LT(live, objects.size());
}

// The table lives while a user holds it; its values name nothing after.
TEST(ScriptHandles, TheTableGoesWithItsLastUser)
{
	Object o{m::LEVEL_MARKER, {}};
	EXPECT_FALSE(script_handles::has_table());
	void* h = nullptr;
	{
		Table outer;
		{
			Table inner;
			h = script_handles::handle(&o, m::LEVEL_MARKER);
		}
		EXPECT_EQ(&o, script_handles::target(h).object);
	}
	EXPECT_FALSE(script_handles::has_table());
	EXPECT_EQ(nullptr, script_handles::handle(&o, m::LEVEL_MARKER));
	EXPECT_EQ(nullptr, script_handles::target(h).object);
	script_handles::gone(&o, m::LEVEL_MARKER);
}

// An object's marker, cleared when it goes, ends its handle.
TEST(ScriptHandles, ClearingAMarkerEndsTheHandle)
{
	Table table;
	Object o{m::VIEWPORT_MARKER, {}};
	void* h = script_handles::handle(&o, m::VIEWPORT_MARKER);
	script_type_markers::clear(o.marker);
	EXPECT_EQ(0u, o.marker);
	EXPECT_EQ(nullptr, script_handles::target(h).object);
	script_type_markers::clear(o.marker);
}

}  // namespace
