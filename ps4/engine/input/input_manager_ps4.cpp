// The input manager's console part: the seven pad slots, the user who started
// the program on slot 0, and the user service's sign-ins and sign-outs.

#include "engine/input/input_manager.h"

#include "engine/input/ps4_pad.h"
#include "foundation/error/error.h"
#include "platform/system/system.h"

#include <climits>

namespace kelvaron {

namespace input_manager_ps4_internal {

// Binds a signing-in user to the lowest free slot and releases the slot of a
// signing-out one; a user never holds two slots.
void poll_ps4_user_login_logout(PS4Pad** pads, unsigned n)
{
	platform::system::UserServiceEvent event;
	while (platform::system::user_service_get_event(&event) == 0) {
		unsigned first_free_pad = UINT_MAX;
		for (unsigned i = 0; i < n && first_free_pad == UINT_MAX; ++i)
			if (!pads[i]->has_user())
				first_free_pad = i;
		// Only a bound slot belongs to a user: an unbound one's id is -1, which a
		// user service never sends but must not match if it did.
		unsigned user_pad = UINT_MAX;
		for (unsigned i = 0; i < n; ++i)
			if (pads[i]->has_user() && pads[i]->user_id() == event.user_id)
				user_pad = i;

		if (event.event_type == platform::system::USER_SERVICE_EVENT_TYPE_LOGIN && user_pad == UINT_MAX) {
			KV_ASSERT_TEXT(first_free_pad != UINT_MAX, "first_free_pad != UINT_MAX", "More users than pads");
			if (first_free_pad != UINT_MAX)
				pads[first_free_pad]->connect_user(event.user_id);
		} else if (event.event_type == platform::system::USER_SERVICE_EVENT_TYPE_LOGOUT && user_pad != UINT_MAX) {
			pads[user_pad]->disconnect_user();
		}
	}
}

}  // namespace input_manager_ps4_internal

void InputManager::create_pads()
{
	for (int i = 0; i < PS4Pad::NUM_SLOTS; ++i) {
		PS4Pad* pad = _allocator.make_new<PS4Pad>(i, _allocator);
		_controllers.push_back(pad);
		_pads.push_back(pad);
		platform::system::UserId user = 0;
		if (i == 0 && platform::system::user_service_get_initial_user(&user) == 0)
			pad->connect_user(user);
	}
}

void InputManager::apply_user_events()
{
	PS4Pad* pads[PS4Pad::NUM_SLOTS];
	unsigned n = 0;
	for (InputController* p : _pads)
		pads[n++] = static_cast<PS4Pad*>(p);
	input_manager_ps4_internal::poll_ps4_user_login_logout(pads, n);
}

}  // namespace kelvaron
