#pragma once
// The simplified-JSON parser: settings files, console messages and file-server
// replies. Plain JSON is accepted; so are a root without braces, bare keys,
// "=" as separator, optional commas, comments and triple-quoted raw text.

#include "foundation/collection/buffer.h"

namespace kelvaron {

class DynamicConfigValue;

namespace sjson {

// Nesting of objects and arrays deeper than this is refused, so that one message
// cannot exhaust the stack. The root object is level 1 whether or not it has
// braces, and each object or array inside adds a level. The JSON writer braces
// every root, so the text it makes of any tree the parser accepted nests just
// as deep and parses again.
constexpr int MAX_DEPTH = 128;

// Null when the whole text was read; otherwise the error text, naming the line
// and showing it. The text belongs to the calling thread until its next parse.
const char* parse(Buffer b, DynamicConfigValue& value);

// Composes the error text of the calling thread's last failed parse of [start, end).
const char* generate_error_message(const char* start, const char* end);

}  // namespace sjson

}  // namespace kelvaron
