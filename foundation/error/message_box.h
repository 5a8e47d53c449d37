#pragma once
// The platform's fatal error box, as the error path shows it; implemented for
// the console in ps4/foundation/error/.

namespace kelvaron::message_box {

// Shows `text` under `title`; returns once the box is dismissed.
void show(const char* title, const char* text);

}  // namespace kelvaron::message_box
