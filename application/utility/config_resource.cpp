/*
 * Loads a configuration blob and guarantees its users a valid root object. read_object validates
 * the bytes and reports why it refuses them; load turns a refusal into an error report and the
 * empty object. Both kinds of blob come from the same allocator, so destroy frees either.
 */
#include "application/utility/config_resource.h"

#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvaron::config_resource {

namespace config_resource_internal {

// Type OBJECT, the block at 8, no entries.
constexpr uint32_t EMPTY_OBJECT[3] = {6, 8, 0};

}  // namespace config_resource_internal

void* read_object(InputArchive& archive, Allocator& a, char* problem, unsigned problem_size)
{
	const int64_t size = archive.size() - archive.position();
	// The upper bound also makes the narrowing casts below lossless.
	if (size <= 0 || size > INT32_MAX) {
		snprintf(problem, problem_size, "it holds %lld bytes", static_cast<long long>(size));
		return nullptr;
	}
	// Read in place as 32-bit words.
	void* blob = a.allocate(static_cast<uint32_t>(size), 4);
	archive.read(blob, static_cast<unsigned>(size));
	const char* why = const_config::check_blob(blob, static_cast<unsigned>(size));
	// The root type is read only after check_blob has accepted the bytes.
	if (!why && reinterpret_cast<const ConstConfigRoot*>(blob)->type != const_config::OBJECT)
		why = "the root is no object";
	if (!why)
		return blob;
	snprintf(problem, problem_size, "%s", why);
	a.deallocate(blob);
	return nullptr;
}

void* empty_object(Allocator& a)
{
	using config_resource_internal::EMPTY_OBJECT;
	void* empty = a.allocate(sizeof(EMPTY_OBJECT), 4);
	memcpy(empty, EMPTY_OBJECT, sizeof(EMPTY_OBJECT));
	return empty;
}

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	char problem[128];
	// Every null return has written problem, so the uninitialised buffer is never printed.
	if (void* blob = read_object(archive, a, problem, sizeof(problem)))
		return blob;
	KV_ERROR("Config %s refused: %s", name.to_id_hex(), problem);
	return empty_object(a);
}

void destroy(void*, void* data, Allocator& a, RenderResourceContext*) { a.deallocate(data); }

}  // namespace kelvaron::config_resource
