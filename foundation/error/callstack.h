#pragma once
// Call stacks: the return addresses of the calling thread, walked along the
// frame-pointer chain, printed as hexadecimal numbers.

namespace kelvaron {

using StackEntry = void*;

namespace callstack {

// Stores at most max_size return addresses, leaving out the first skip_entries
// frames (fewer than the caller's own depth); returns the number stored.
unsigned call_stack(unsigned max_size, StackEntry* entries, unsigned skip_entries);
// Logs the first stack_size entries and sends them to connected tools.
void print_stack(unsigned stack_size, const StackEntry* entries);

}  // namespace callstack
}  // namespace kelvaron
