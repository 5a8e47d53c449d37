/*
 * Lets a script swap a shader while the engine runs. One call collects the replaced copies from
 * the resource packages and the resource manager in a single list, and hands that list to both for
 * unloading only once the new contents are in place. The load function has to run before a script
 * calls in, because the application pointer it stores is dereferenced without a test.
 */
#include "application/script/interface/if_shader.h"

#include "application/application.h"
#include "application/rendering/graph/shader_resource.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/array.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron::script_interface_shader {

namespace if_shader_internal {

const IdString64 shader_type("shader");
Application* _application = nullptr;

// Script bytes get the checks a shader read from disk gets, before anything is
// replaced: a broken blob leaves the shader in use as it was.
void check_blob(lua_State* L, const char* data, size_t length)
{
	if (const char* problem = shader_resource::check_contents(data, length))
		luaL_error(L, "Broken shader resource: %s", problem);
}

int reload(lua_State* L)
{
	LuaStack stack(L);
	const IdString64 name = stack.get_resource_id(1);
	ResourceManager& rm = *application().resource_manager();
	ResourcePackages* packages = application().resource_packages();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ResourcesReloaded items(ta);
	const bool online = rm.is_online(shader_type, name);
	// With the name alone, a shader that is not online is no error: the call returns having
	// changed nothing.
	if (stack.size() < 2) {
		if (!online)
			return 0;
		if (packages)
			packages->reload(shader_type, name, items);
		rm.reload(shader_type, name, items);
	} else {
		size_t length = 0;
		const char* data = stack.get_cstring(2, &length);
		// The resource manager asserts on an empty name; a script gets its text.
		if (name.empty())
			return luaL_error(L, "name.nonempty()");
		check_blob(L, data, length);
		void* bytes = const_cast<char*>(data);
		ResourcesReloadedItem item;
		if (online && packages)
			packages->patch_reload(shader_type, name, bytes, static_cast<uint32_t>(length), item);
		// A null old means the packages replaced nothing, or were not asked because the shader is
		// not online or there are no packages. The resource manager then takes the bytes, so one
		// call never patches both.
		if (!item.old)
			rm.patch_reload(shader_type, name, bytes, static_cast<uint32_t>(length), item);
		if (item.old)
			items.push_back(item);
	}
	if (packages)
		packages->unload(items);
	rm.unload(items);
	return 0;
}

}  // namespace if_shader_internal

Application& application() { return *if_shader_internal::_application; }

void load(LuaEnvironment& env, Application& app)
{
	if_shader_internal::_application = &app;
	env.add_module_function("Shader", "reload", if_shader_internal::reload);
}

}  // namespace kelvaron::script_interface_shader
