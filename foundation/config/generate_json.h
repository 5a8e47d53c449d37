#pragma once
// The JSON writer: prints a DynamicConfigValue tree as JSON text, on one line
// for console messages and file requests, or indented for request bodies.

namespace kelvaron {

class DynamicConfigValue;
class StringStream;

namespace generate_json {

enum JsonFormat { PRETTY = 0, PRETTY_CRLF = 1, SINGLE_LINE = 2 };

// Appends value as JSON text to out.
void generate_json(DynamicConfigValue const& value, StringStream& out, JsonFormat format);

}  // namespace generate_json

}  // namespace kelvaron
