#pragma once
// Call stacks: the return addresses of the calling thread, walked along the
// frame-pointer chain, printed as hexadecimal numbers.

namespace kelvaron {

using StackEntry = void*;

namespace callstack {

// Stores at most max_size return addresses, leaving out the first skip_entries
// frames; returns the number stored.
unsigned call_stack(unsigned max_size, StackEntry* entries, unsigned skip_entries);
void print_stack(unsigned stack_size, const StackEntry* entries);

}  // namespace callstack
}  // namespace kelvaron
