#pragma once
// The process's default allocator under the short names the tests give it,
// defined once so that test files compiled together share one definition.

#include "foundation/memory/memory_globals.h"

namespace {
inline kelvaron::Allocator& A() { return kelvaron::memory_globals::default_allocator(); }
inline kelvaron::Allocator& heap() { return kelvaron::memory_globals::default_allocator(); }
inline kelvaron::Allocator& alloc() { return kelvaron::memory_globals::default_allocator(); }
}  // namespace
