#pragma once
// The console's error and message dialogs: one call per step of a dialog's life.

#include "platform/system/system.h"

#include <cstdint>

namespace kelvaron {

namespace error_dialog {
void initialize();
void terminate();
void open(int32_t error_code, platform::system::UserId user_id);
void close();
int update();
int status();
}  // namespace error_dialog

namespace msg_dialog {
void initialize();
void terminate();
void open(int32_t msg_type, platform::system::UserId user_id);
void close();
int update();
int status();
}  // namespace msg_dialog

}  // namespace kelvaron
