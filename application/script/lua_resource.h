#pragma once
// The "lua" resource: a header {size, format} followed by `size` bytes of Lua
// source or LuaJIT bytecode; and the seam through which the Lua environment
// finds such resources by name.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class ResourceManager;

namespace lua_resource {

enum CompileFormat { SOURCE_FORMAT = 0, GENERIC_BYTECODE_FORMAT = 1, LUAJIT2_FORMAT = 2, BAD_FORMAT = 3 };

struct Header {
	unsigned size;
	unsigned format;
};

}  // namespace lua_resource

// Looks up the data of a loaded "lua" resource by the id of its name (the
// script path without extension). Whoever owns the resources installs it.
struct LuaScriptSource {
	// The resource data (lua_resource::Header then the bytes), or null when no
	// script of that name is loaded. The data stays valid while it is run.
	const void* (*find)(void* data, IdString64 name) = nullptr;
	void* data = nullptr;
};

namespace lua_resource {

// Scripts from the "lua" resources of a resource manager (loaded, or autoloaded
// when autoload is on). The manager must outlive the source.
LuaScriptSource script_source(ResourceManager& resources);

}  // namespace lua_resource

}  // namespace kelvaron
