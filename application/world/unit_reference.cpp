/*
 * Hands out references to units as a slot and a generation in one shared table, and turns them
 * back into pointers; a reference whose generation no longer matches its slot reads as null.
 */
#include "application/world/unit_reference.h"

#include "foundation/error/error.h"

namespace kelvaron::unit_reference {

namespace unit_reference_internal {

struct UnitEntry {
	unsigned id;
	Unit* p;
};

// A fixed table so that dereferencing never searches and the table never moves.
UnitEntry _units[65536];
unsigned _num_units = 0;
int _next_unit_index = 0;

}  // namespace unit_reference_internal

using namespace unit_reference_internal;

UnitReference new_reference(Unit* unit)
{
	++_num_units;
	KV_ASSERT(_num_units <= MAX_UNITS, "");
	// The search starts after the last slot given out and wraps from 65534 to 0, so slot 65535,
	// which the null reference names, is never used.
	int index = _next_unit_index;
	while (_units[index].p != nullptr)
		index = (index + 1) % static_cast<int>(MAX_UNITS);
	UnitEntry& e = _units[index];
	e.p = unit;
	e.id = e.id + 1 == GENERATION_WRAP ? 0 : e.id + 1;
	_next_unit_index = (index + 1) % static_cast<int>(MAX_UNITS);
	return make(static_cast<unsigned>(index), e.id);
}

void remove_reference(UnitReference& r)
{
	--_num_units;
	// The generation stays, so the slot's next user gets a different one and old references fail
	// the comparison in dereference.
	_units[r.i()].p = nullptr;
}

Unit* dereference(const UnitReference& r)
{
	if (r == null_reference())
		return nullptr;
	const UnitEntry& e = _units[r.i()];
	return e.id == r.id() ? e.p : nullptr;
}

UnitReference reference_of(const Unit* unit)
{
	if (!unit)
		return null_reference();
	for (unsigned i = 0; i < MAX_UNITS; ++i) {
		if (_units[i].p == unit)
			return make(i, _units[i].id);
	}
	return null_reference();
}

unsigned num_units() { return _num_units; }

}  // namespace kelvaron::unit_reference
