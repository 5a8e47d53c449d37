#pragma once
// TouchPanel: a controller with up to 64 simultaneous contacts, each known by
// its slot number, with location, movement, pressure, size and flags.

#include "engine/input/input_controller.h"
#include "foundation/collection/array.h"
#include "foundation/math/vector2.h"

#include <cstdint>

namespace kelvaron {

class TouchPanel : public InputController {
public:
	static constexpr unsigned MAX_CONTACTS = 64;

	// Edge flags of a contact.
	enum Edge { EDGE_NONE = 0, EDGE_TOP = 1, EDGE_BOTTOM = 2, EDGE_LEFT = 4, EDGE_RIGHT = 8 };

	struct ContactData {
		int edges[MAX_CONTACTS];
		Vector2 location[MAX_CONTACTS];
		Vector2 location_delta[MAX_CONTACTS];
		float pressure[MAX_CONTACTS];
		float size[MAX_CONTACTS];
		float major_axis[MAX_CONTACTS];
		float minor_axis[MAX_CONTACTS];
		uint32_t up[MAX_CONTACTS];
		uint32_t down[MAX_CONTACTS];
		bool alive[MAX_CONTACTS];
		uint32_t primary_contact;
	};

	explicit TouchPanel(Allocator& a);

	unsigned num_contacts() const;
	// Appends the slot of every live contact, in increasing slot order.
	void contacts(Array<unsigned>& out) const;

	// The data of one contact slot; a slot of 64 or more asserts "id < MAX_CONTACTS".
	bool alive(unsigned id) const;
	int edge(unsigned id) const;
	Vector2 location(unsigned id) const;
	Vector2 location_delta(unsigned id) const;
	float pressure(unsigned id) const;
	float size(unsigned id) const;
	float major_axis(unsigned id) const;
	float minor_axis(unsigned id) const;
	bool is_touch_up(unsigned id) const;
	bool is_touch_down(unsigned id) const;
	bool is_primary(unsigned id) const;

	Vector2 resolution() const { return _resolution; }
	Vector3 accelerator_resolution() const { return _accelerator_resolution; }

protected:
	ContactData _state;
	Vector2 _resolution;
	Vector3 _accelerator_resolution;

private:
	// The slot to read: id, or slot 0 after a report of a slot out of range.
	unsigned checked(unsigned id) const;
};

}  // namespace kelvaron
