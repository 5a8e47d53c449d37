/*
 * Exercises the process-wide table that maps 32-bit references to units. A reference holds a slot
 * index in its low 16 bits and a generation above them, so a reference kept after removal stops
 * resolving even once its slot is taken again. The death tests depend on exact slot numbers and
 * therefore need a table nobody has used.
 */
#include "application/world/unit_reference.h"

#include <gtest/gtest.h>

namespace kelvaron {
namespace {

// These tests store and compare the pointer and read nothing through it, so the address of an int
// can stand for a unit.
Unit* fake_unit(int& storage) { return reinterpret_cast<Unit*>(&storage); }

TEST(UnitReference, FieldsAndTheNullReference)
{
	UnitReference r = unit_reference::make(7, 3);
	EXPECT_EQ(7u + (3u << 16), r.ref);
	EXPECT_EQ(7u, r.i());
	EXPECT_EQ(3u, r.id());
	EXPECT_EQ(65535u, unit_reference::null_reference().ref);
	EXPECT_EQ(nullptr, unit_reference::dereference(unit_reference::null_reference()));
}

TEST(UnitReference, ReferencesNameTheirUnitUntilRemoved)
{
	int a = 0, b = 0;
	// Other tests in the process may hold references, so counts are compared with this starting
	// value.
	unsigned live = unit_reference::num_units();
	UnitReference ra = unit_reference::new_reference(fake_unit(a));
	UnitReference rb = unit_reference::new_reference(fake_unit(b));
	EXPECT_NE(ra, rb);
	EXPECT_EQ(fake_unit(a), unit_reference::dereference(ra));
	EXPECT_EQ(fake_unit(b), unit_reference::dereference(rb));
	EXPECT_EQ(ra, unit_reference::reference_of(fake_unit(a)));
	EXPECT_EQ(live + 2, unit_reference::num_units());
	unit_reference::remove_reference(ra);
	EXPECT_EQ(nullptr, unit_reference::dereference(ra));
	EXPECT_EQ(unit_reference::null_reference(), unit_reference::reference_of(fake_unit(a)));
	// A reference with another generation never names the slot's unit.
	EXPECT_EQ(nullptr, unit_reference::dereference(unit_reference::make(rb.i(), rb.id() + 1)));
	unit_reference::remove_reference(rb);
	EXPECT_EQ(live, unit_reference::num_units());
}

// The table is process-wide: these run in a fresh process of their own.
class UnitReferenceDeathTest : public testing::Test {
protected:
	void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
	void TearDown() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(UnitReferenceDeathTest, SlotsAreHandedOutInRotation)
{
	auto check = [] {
		int u = 0;
		UnitReference first = unit_reference::new_reference(fake_unit(u));
		UnitReference second = unit_reference::new_reference(fake_unit(u));
		// 65536 is slot 0 with generation 1, and 65537 is slot 1 with generation 1.
		bool ok = first.ref == 65536u && second.ref == 65537u;
		unit_reference::remove_reference(first);
		// The freed slot 0 is only taken again after the search wraps past slot 65534.
		UnitReference third = unit_reference::new_reference(fake_unit(u));
		ok = ok && third.i() == 2;
		// Takes slots 3 to 65534, which leaves the freed slot 0 as the next one to find.
		for (unsigned i = 3; i < 65535; ++i)
			unit_reference::new_reference(fake_unit(u));
		UnitReference wrapped = unit_reference::new_reference(fake_unit(u));
		ok = ok && wrapped.i() == 0 && wrapped.id() == first.id() + 1 && unit_reference::dereference(first) == nullptr;
		exit(ok ? 0 : 2);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

TEST_F(UnitReferenceDeathTest, TooManyLiveReferencesAssert)
{
	auto fill = [] {
		int u = 0;
		// Slots run from 0 to 65534, so 65536 references are one more than fit.
		for (unsigned i = 0; i < 65536; ++i)
			unit_reference::new_reference(fake_unit(u));
	};
	EXPECT_EXIT(fill(), testing::ExitedWithCode(1), "Assertion failed: _num_units <= MAX_UNITS");
}

}  // namespace
}  // namespace kelvaron
