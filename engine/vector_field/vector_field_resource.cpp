/*
 * Loads a vector field program from an archive as one blob and refuses it unless its header,
 * sizes, patch offsets and bytecode pass the check. The header is tested first because the later
 * tests rely on its counts. A blob that passes belongs to the caller until destroy; a refused one
 * is freed at once.
 */
#include "engine/vector_field/vector_field_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/utility/vector_language_verifier.h"

#include <cstring>

namespace kelvaron {

namespace vector_field_resource {

Error<unsigned> check(const void* data, unsigned size, const char* name)
{
	if (size < sizeof(VectorLanguageResource))
		return "shorter than its 16-byte header";
	VectorLanguageResource header;
	memcpy(&header, data, sizeof(header));
	if (header.version != VERSION)
		return "not of version 2";
	if (header.num_registers < MIN_REGISTERS || header.num_registers > MAX_REGISTERS)
		return "not between 2 and 64 registers";
	// Sizes in 64 bits: a large count must not wrap into the blob.
	const uint64_t whole = uint64_t(sizeof(header)) + header.code_size + uint64_t(8) * header.num_patch_globals;
	// Extra bytes at the end pass this test: 40 bytes of code and 2 patch entries make 16 + 40 +
	// 16 = 72, which fits a blob of 80.
	if (whole > size)
		return "code or patch table past the end of the data";
	const char* code = static_cast<const char*>(data) + sizeof(header);
	for (unsigned i = 0; i < header.num_patch_globals; ++i) {
		VectorLanguageResource::PatchGlobal entry;
		memcpy(&entry, code + header.code_size + 8 * size_t(i), sizeof(entry));
		// With 40 bytes of code the last offset allowed is 24.
		if (uint64_t(entry.offset) + 16 > header.code_size)
			return "a patched constant past the end of the code";
	}
	const Error<unsigned> program = vector_language::verify_resource(data, size, name);
	if (program.is_error())
		return program.error();
	return static_cast<unsigned>(whole);
}

unsigned size(const VectorLanguageResource& resource)
{
	// For a program that passed check this equals the size check answered.
	return static_cast<unsigned>(sizeof(resource) + resource.code_size + 8 * resource.num_patch_globals);
}

void* load(void*, const ResourceID& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	const int64_t bytes = archive.size();
	// The upper limit keeps the later casts to unsigned exact.
	if (bytes < 0 || bytes > int64_t(0x7FFFFFFF)) {
		KV_ERROR("Vector field resource %s refused: %lld bytes", name.to_string(), static_cast<long long>(bytes));
		return nullptr;
	}
	// An empty archive still gets a block, so it takes the normal path and is refused as shorter
	// than the header.
	void* blob = allocator.allocate(bytes ? size_t(bytes) : 1, 16);
	if (bytes)
		archive.read(blob, unsigned(bytes));
	const Error<unsigned> checked = check(blob, unsigned(bytes), name.to_string());
	if (checked.is_error()) {
		KV_ERROR("Vector field resource %s refused: %s", name.to_string(), checked.error());
		allocator.deallocate(blob);
		return nullptr;
	}
	return blob;
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*)
{
	if (resource)
		allocator.deallocate(resource);
}

}  // namespace vector_field_resource

}  // namespace kelvaron
