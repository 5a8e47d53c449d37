/*
 * Reads an archive into one aligned block and returns either that block or, when the size or the
 * kind's check refuses it, whatever the kind's stand_in makes on the same allocator.
 */
#include "foundation/resource/checked_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

void* load_checked_resource(const CheckedResourceKind& kind, InputArchive& archive, Allocator& allocator)
{
	const int64_t size = archive.size();
	if (size < 0 || size > int64_t(UINT32_MAX)) {
		KV_ERROR("%s: %s", kind.refused, "its size does not fit 32 bits");
		return kind.stand_in(allocator);
	}
	const unsigned n = static_cast<unsigned>(size);
	// An empty archive still gets a one-byte block, so check receives a real block with size 0 and
	// decides whether that is acceptable.
	void* block = allocator.allocate(n ? n : 1, kind.align);
	if (n)
		archive.read(block, n);
	const char* problem = kind.check(block, n);
	if (!problem)
		return block;
	KV_ERROR("%s: %s", kind.refused, problem);
	allocator.deallocate(block);
	return kind.stand_in(allocator);
}

}  // namespace kelvaron
