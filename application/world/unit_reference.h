#pragma once
// UnitReference: how everything outside a unit holds it, a slot of one
// process-wide table plus the slot's generation, so a destroyed unit reads as null.

namespace kelvaron {

class Unit;

struct UnitReference {
	unsigned ref;

	unsigned i() const { return ref & 65535u; }
	unsigned id() const { return ref >> 16; }
};

inline bool operator==(UnitReference a, UnitReference b) { return a.ref == b.ref; }
inline bool operator!=(UnitReference a, UnitReference b) { return a.ref != b.ref; }

namespace unit_reference {

constexpr unsigned MAX_UNITS = 65535;
// Generations run from 0 to GENERATION_WRAP - 1.
constexpr unsigned GENERATION_WRAP = 16384;

inline UnitReference make(unsigned i, unsigned id) { return UnitReference{i + (id << 16)}; }
inline UnitReference null_reference() { return make(65535, 0); }

UnitReference new_reference(Unit* unit);
void remove_reference(UnitReference& r);
Unit* dereference(const UnitReference& r);

// The live reference naming `unit`, found by a scan of the table; null_reference()
// when the unit has none. For rare callers that hold only the unit pointer.
UnitReference reference_of(const Unit* unit);

// Number of references handed out and not removed.
unsigned num_units();

}  // namespace unit_reference

}  // namespace kelvaron
