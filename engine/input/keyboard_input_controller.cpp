/*
 * Collects typed characters in one buffer and, at each update, moves them to a second one that
 * readers see until the next. A 0 marks a free slot and ends the list.
 */
#include "engine/input/keyboard_input_controller.h"

#include <cstring>

namespace kelvaron {

KeyboardInputController::KeyboardInputController(Allocator& a) : InputController(a)
{
	memset(_sent_chars, 0, sizeof(_sent_chars));
	memset(_last_sent_chars, 0, sizeof(_last_sent_chars));
}

void KeyboardInputController::on_char_down(int c)
{
	for (int& slot : _sent_chars) {
		if (slot == 0) {
			slot = c;
			return;
		}
	}
}

const int* KeyboardInputController::keystrokes(unsigned& count) const
{
	count = 0;
	while (count < MAX_CHARS && _last_sent_chars[count] != 0)
		++count;
	return _last_sent_chars;
}

void KeyboardInputController::update(float dt)
{
	// Runs first so that characters recorded during poll() still join this batch.
	InputController::update(dt);
	memcpy(_last_sent_chars, _sent_chars, sizeof(_sent_chars));
	memset(_sent_chars, 0, sizeof(_sent_chars));
}

}  // namespace kelvaron
