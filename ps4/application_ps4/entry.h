#pragma once
// The program's entry: start-up, the application's life and shut-down of the
// console modules.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {
class Allocator;
class Application;
class Game;
}  // namespace kelvaron

int program_main(int argc, const char** argv);
int run(kelvaron::Vector<kelvaron::DynamicString>& argv);

namespace modules {
void load_default();
void unload_default();
}  // namespace modules
