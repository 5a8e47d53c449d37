#pragma once
// KeyboardInputController: a keyboard's keys as buttons, plus the characters
// typed since the last frame, reported for one frame after the update.

#include "engine/input/input_controller.h"

namespace kelvaron {

class KeyboardInputController : public InputController {
public:
	static constexpr unsigned MAX_CHARS = 10;

	explicit KeyboardInputController(Allocator& a);

	// Records a typed character for the next update; a code of 0 records nothing
	// and characters beyond the tenth of a frame are dropped.
	void on_char_down(int c);
	// The characters the last update closed, in arrival order; count gets their number.
	const int* keystrokes(unsigned& count) const;
	void update(float dt) override;

private:
	int _sent_chars[MAX_CHARS];
	int _last_sent_chars[MAX_CHARS];
};

}  // namespace kelvaron
