#pragma once
// The "lua" resource: a header {size, format} followed by `size` bytes of Lua
// source or LuaJIT bytecode; its loader, which keeps the stored bytes with
// their real size and origin; and the seam through which the Lua environment
// finds such resources by name.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
class ResourceManager;

namespace lua_resource {

enum CompileFormat { SOURCE_FORMAT = 0, GENERIC_BYTECODE_FORMAT = 1, LUAJIT2_FORMAT = 2, BAD_FORMAT = 3 };

struct Header {
	unsigned size;
	unsigned format;
};

// A "lua" resource as stored (a Header, then code), how many bytes that is,
// and whether a mod brought it. Nothing in the header has been checked.
struct Stored {
	const void* data = nullptr;
	unsigned size = 0;
	bool mod_content = false;
};

// Resource-manager hooks. The object keeps the stored bytes as they are; the
// environment checks them when it runs them. Resources from a mod's own
// bundle load through load_mod_content.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void* load_mod_content(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
                       RenderResourceContext* rrc);
void destroy(void* user_data, void* object, Allocator& allocator, RenderResourceContext* rrc);
// The stored bytes of an object that load made; nothing for null.
Stored stored(const void* object);

}  // namespace lua_resource

// Looks up a loaded "lua" resource by the id of its name (the script path
// without extension). Whoever owns the resources installs it.
struct LuaScriptSource {
	// The resource as stored, or no data when no script of that name is
	// loaded. The data stays valid while it is run.
	lua_resource::Stored (*find)(void* data, IdString64 name) = nullptr;
	void* data = nullptr;
};

namespace lua_resource {

// Scripts from the "lua" resources of a resource manager (loaded, or autoloaded
// when autoload is on), which loads them with the hooks above. The manager
// must outlive the source.
LuaScriptSource script_source(ResourceManager& resources);

}  // namespace lua_resource

}  // namespace kelvaron
