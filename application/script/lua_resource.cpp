#include "application/script/lua_resource.h"

#include "foundation/resource/resource_manager.h"

namespace kelvaron::lua_resource {

namespace lua_resource_internal {

const void* find_in_manager(void* data, IdString64 name)
{
	static const IdString64 lua_type("lua");
	ResourceManager& resources = *static_cast<ResourceManager*>(data);
	if (!resources.can_get(lua_type, name))
		return nullptr;
	return resources.get_void_ptr(lua_type, name);
}

}  // namespace lua_resource_internal

LuaScriptSource script_source(ResourceManager& resources)
{
	LuaScriptSource source;
	source.find = &lua_resource_internal::find_in_manager;
	source.data = &resources;
	return source;
}

}  // namespace kelvaron::lua_resource
