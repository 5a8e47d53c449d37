#include "application/rendering/render_config_resource.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/make_const_config.h"
#include "foundation/config/sjson.h"
#include "foundation/error/log.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron::render_config_resource {

void* load(void*, const IdString64& name, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicString text(ta);
	archive.read_all(text);
	DynamicConfigValue value(ta);
	if (const char* error = sjson::parse(Buffer(text.c_str(), text.size()), value)) {
		logging::error("RenderInterface", "Render configuration %s does not parse: %s", name.to_id_hex(), error);
		value.set_nil(ta);
	}
	if (value.is_object() && !make_const_config::freezable(value)) {
		logging::error("RenderInterface", "Render configuration %s holds an array of mixed kinds", name.to_id_hex());
		value.set_nil(ta);
	}
	if (!value.is_object()) {
		value.set_nil(ta);
		value.set_empty_object();
	}
	return make_const_config::make_const_config(a, value, false).p;
}

void destroy(void*, void* data, Allocator& a, RenderResourceContext*) { a.deallocate(data); }

}  // namespace kelvaron::render_config_resource
