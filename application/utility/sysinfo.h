#pragma once
// The process-wide system information text that crash reports and scripts
// read; it stays empty until something sets it up.

namespace kelvaron {

class DynamicString;

// Adds what the platform tells about the machine; nothing on this one.
void sys_info(DynamicString& text, bool verbose);

namespace sysinfo {

// Makes the text on the application static allocator and fills it; once.
void setup(bool verbose);
// The text, or "" when it was never set up.
const char* get();

}  // namespace sysinfo

}  // namespace kelvaron
