#pragma once
// Loading of a resource that is read in place: the whole archive in one
// block, kept when its check finds nothing wrong and otherwise reported and
// replaced by a stand-in, so that no reader goes past broken data.

#include <cstdint>

namespace kelvaron {

class Allocator;
class InputArchive;

struct CheckedResourceKind {
	// The start of the report of a refused resource ("Bones resource refused").
	const char* refused;
	unsigned align;
	// What is wrong with the bytes, or null.
	const char* (*check)(const void* data, uint64_t size);
	// The resource that stands in for a refused one.
	void* (*stand_in)(Allocator& allocator);
};

void* load_checked_resource(const CheckedResourceKind& kind, InputArchive& archive, Allocator& allocator);

}  // namespace kelvaron
