/*
 * Answers queries about touch contacts from _state, a set of parallel arrays indexed by contact
 * slot. Nothing here fills them after the constructor has zeroed them; that is left to derived
 * classes. The per-contact getters pass their slot through checked() before indexing.
 */
#include "engine/input/touch_panel.h"

#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron {

TouchPanel::TouchPanel(Allocator& a) : InputController(a)
{
	// Zeroing leaves no contact alive but makes slot 0 the primary one, so is_primary(0) is true
	// even without a touch.
	memset(&_state, 0, sizeof(_state));
	_resolution = vector2(1.0f, 1.0f);
	_accelerator_resolution = vector3(1.0f, 1.0f, 1.0f);
	_type = "touch_panel";
	_category = TOUCH_PANEL;
}

unsigned TouchPanel::num_contacts() const
{
	unsigned n = 0;
	for (bool a : _state.alive)
		n += a ? 1u : 0u;
	return n;
}

void TouchPanel::contacts(Array<unsigned>& out) const
{
	// Adds to whatever out already holds, so a caller reusing an array must clear it first.
	for (unsigned i = 0; i < MAX_CONTACTS; ++i)
		if (_state.alive[i])
			out.push_back(i);
}

unsigned TouchPanel::checked(unsigned id) const
{
	KV_ASSERT_TEXT(id < MAX_CONTACTS, "id < MAX_CONTACTS", "");
	// Keeps the array access in bounds if execution continues after the assert.
	return id < MAX_CONTACTS ? id : 0u;
}

bool TouchPanel::alive(unsigned id) const { return _state.alive[checked(id)]; }
int TouchPanel::edge(unsigned id) const { return _state.edges[checked(id)]; }
Vector2 TouchPanel::location(unsigned id) const { return _state.location[checked(id)]; }
Vector2 TouchPanel::location_delta(unsigned id) const { return _state.location_delta[checked(id)]; }
float TouchPanel::pressure(unsigned id) const { return _state.pressure[checked(id)]; }
float TouchPanel::size(unsigned id) const { return _state.size[checked(id)]; }
float TouchPanel::major_axis(unsigned id) const { return _state.major_axis[checked(id)]; }
float TouchPanel::minor_axis(unsigned id) const { return _state.minor_axis[checked(id)]; }
bool TouchPanel::is_touch_up(unsigned id) const { return _state.up[checked(id)] != 0; }
bool TouchPanel::is_touch_down(unsigned id) const { return _state.down[checked(id)] != 0; }
bool TouchPanel::is_primary(unsigned id) const { return _state.primary_contact == checked(id); }

}  // namespace kelvaron
