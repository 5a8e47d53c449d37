#pragma once
// The stored command line, the platform names and the process-wide records of
// system information.

#include <cstdint>

namespace kelvaron {

class DynamicString;
template <class T>
class Vector;

namespace command_line {
// Keeps the pointers; argv must outlive the program's use of it.
void set(int argc, const char** argv);
// Appends the arguments, program path included; "-debugger" first when a debugger is attached.
void get(Vector<DynamicString>& out);
}  // namespace command_line

// "ps4": the name settings blocks are keyed by.
const char* platform_name();
// Every platform name the engine knows, index below num_platforms().
unsigned num_platforms();
const char* platform_name(unsigned index);
// Whether s is one of them.
bool is_platform_name(const char* s);

namespace memory {
struct SystemInfo {
	uint64_t total_memory;
	uint64_t used_memory;
};
SystemInfo system_info();
}  // namespace memory

class SystemInfo {
public:
	SystemInfo() : _logical_processors(0) {}
	unsigned logical_processors() const { return _logical_processors; }

private:
	uint32_t _logical_processors;
};

}  // namespace kelvaron
