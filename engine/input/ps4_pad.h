#pragma once
// PS4Pad: the controller of one console pad slot. A slot bound to a signed-in
// user reads that user's pad each frame (sixteen buttons, the direction pad,
// both sticks, the motion sensor and two touch contacts), drives its two
// rumble motors and colours its light bar; an unbound slot reads as
// disconnected. The pad library is started once before any pad exists.

#include "engine/input/input_controller.h"

namespace kelvaron {

// Starts the pad library; a failure asserts "Cannot initialize pad".
void init_ps4pad();
void shutdown_ps4pad();

class PS4Pad : public InputController {
public:
	static constexpr int NUM_SLOTS = 7;

	// Slot index, 0 to 6; another asserts "Max 7 controllers supported" and
	// builds an unnamed pad that never binds.
	PS4Pad(int index, Allocator& a);
	~PS4Pad() override;

	// The type every pad reports; hides the base's type(), which gives the same text.
	static const char* type() { return "ps4_pad"; }

	// Binds the signed-in user's pad to this slot, releasing any earlier user,
	// and takes the stick dead zones the platform reports unless game code set
	// its own.
	void connect_user(int user_id);
	void disconnect_user();
	bool has_user() const { return _handle >= 0; }
	int user_id() const { return _user_id; }

	void poll() override;
	void rumble() override;
	// The light bar's colour as 0xRRGGBB; nothing without a user.
	void set_light_bar_color(unsigned color);

private:
	int _user_index;
	int _handle;
	int _user_id;
};

}  // namespace kelvaron
