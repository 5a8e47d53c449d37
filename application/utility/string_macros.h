#pragma once
// Replaces the date, time, random and session macros of a text in place; the
// network service names its dump files with it.

#include <ctime>

namespace kelvaron {

class DynamicString;

// "%DATE%", "%TIME%" (local), "%UTCDATE%", "%UTCTIME%", "%RANDOM%" (eight
// lowercase letters, new on every call) and "%SESSION%" (eight hex digits, one
// per process).
void replace_string_macros(DynamicString& s);
// The same at a given calendar time.
void replace_string_macros(DynamicString& s, time_t now);

}  // namespace kelvaron
