#pragma once
// Records the text of every id string made from text, so tools can map ids
// back to names. Nothing installs one by default.

#include "foundation/memory/allocator.h"

namespace kelvaron {

class IdStringRepository {
public:
	explicit IdStringRepository(Allocator& a);

	void record(const char* s, unsigned long long id);
	void flush();

private:
	Allocator& _allocator;
	bool _has_output_archive;
};

}  // namespace kelvaron
