#pragma once
// Turns the bytes a tool sent into console messages: cuts complete frames from
// the front of the received bytes and parses each one's JSON, attaching a
// binary frame's data as "binary-data".

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"

namespace kelvaron::console_input {

// Appends one message per complete frame to `messages` and removes those frames
// from `input`; an incomplete frame stays for the next call. Returns false when
// the bytes are not a console stream (a frame too large, a data offset outside
// its frame, text that is not JSON); `error` then says why, and the connection
// cannot be trusted any more. Messages cut before the fault are kept.
bool read_messages(Array<char>& input, Vector<DynamicConfigValue>& messages, const char*& error);

}  // namespace kelvaron::console_input
