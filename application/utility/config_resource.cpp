#include "application/utility/config_resource.h"

#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"

#include <cstdint>
#include <cstring>

namespace kelvaron::config_resource {

namespace config_resource_internal {

// The blob of an empty root object: type OBJECT, the block at 8, no entries.
constexpr uint32_t EMPTY_OBJECT[3] = {6, 8, 0};

}  // namespace config_resource_internal

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	using config_resource_internal::EMPTY_OBJECT;
	const int64_t size = archive.size() - archive.position();
	if (size > 0 && size <= INT32_MAX) {
		// Read in place as 32-bit words.
		void* blob = a.allocate(static_cast<uint32_t>(size), 4);
		archive.read(blob, static_cast<unsigned>(size));
		const char* problem = const_config::check_blob(blob, static_cast<unsigned>(size));
		if (!problem && reinterpret_cast<const ConstConfigRoot*>(blob)->type != const_config::OBJECT)
			problem = "the root is no object";
		if (!problem)
			return blob;
		a.deallocate(blob);
		KV_ERROR("Config %s refused: %s", name.to_id_hex(), problem);
	} else {
		KV_ERROR("Config %s refused: it holds %lld bytes", name.to_id_hex(), static_cast<long long>(size));
	}
	void* empty = a.allocate(sizeof(EMPTY_OBJECT), 4);
	memcpy(empty, EMPTY_OBJECT, sizeof(EMPTY_OBJECT));
	return empty;
}

void destroy(void*, void* data, Allocator& a, RenderResourceContext*) { a.deallocate(data); }

}  // namespace kelvaron::config_resource
