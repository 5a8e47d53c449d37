// The fatal error box over the console's system dialogs.

#include "foundation/error/message_box.h"

#include "platform/system/system.h"

namespace kelvaron::message_box {

void show(const char* title, const char* text) { platform::system::message_box(title, text); }

}  // namespace kelvaron::message_box
