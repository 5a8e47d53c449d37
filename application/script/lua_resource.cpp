/*
 * Loads a script resource into one allocation, a small header with byte count and origin followed
 * by the stored bytes, and later hands it out as a pointer and size. The two load hooks differ
 * only in the origin flag they write. The script source resolves names through a resource manager,
 * and what it returns points into the loaded object, so it must not be used after that object is
 * destroyed.
 */
#include "application/script/lua_resource.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/resource/resource_manager.h"

namespace kelvaron::lua_resource {

namespace lua_resource_internal {

// What the loader keeps in front of the stored bytes.
struct Loaded {
	unsigned size;
	unsigned mod_content;
};
static_assert(sizeof(Loaded) == 8, "the stored bytes follow at 8-byte alignment");

// The size is kept in 32 bits together with the header.
constexpr int64_t MAX_STORED_SIZE = int64_t(0xFFFFFFFFll) - int64_t(sizeof(Loaded));

void* load_stored(InputArchive& archive, Allocator& allocator, bool mod_content)
{
	int64_t size = archive.size();
	KV_ASSERT_TEXT(size >= 0 && size <= MAX_STORED_SIZE, "size fits 32 bits",
	               "Lua resource too large: %lld bytes", static_cast<long long>(size));
	// When execution gets past the assert, a bad size becomes 0: the object is still made, but
	// nothing is read into it.
	if (size < 0 || size > MAX_STORED_SIZE)
		size = 0;
	unsigned n = static_cast<unsigned>(size);
	// One block holds header and bytes, so destroy frees both with a single deallocate.
	Loaded* loaded = static_cast<Loaded*>(allocator.allocate(sizeof(Loaded) + n, 8));
	loaded->size = n;
	loaded->mod_content = mod_content ? 1 : 0;
	if (n)
		archive.read(loaded + 1, n);
	return loaded;
}

Stored find_in_manager(void* data, IdString64 name)
{
	static const IdString64 lua_type("lua");
	ResourceManager& resources = *static_cast<ResourceManager*>(data);
	// A default Stored has null data, which is how the caller learns that no such script is
	// loaded.
	if (!resources.can_get(lua_type, name))
		return Stored();
	return stored(resources.get_void_ptr(lua_type, name));
}

}  // namespace lua_resource_internal

using namespace lua_resource_internal;

void* load(void*, const IdString64&, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	return load_stored(archive, allocator, false);
}

void* load_mod_content(void*, const IdString64&, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	return load_stored(archive, allocator, true);
}

void destroy(void*, void* object, Allocator& allocator, RenderResourceContext*)
{
	if (object)
		allocator.deallocate(object);
}

Stored stored(const void* object)
{
	Stored s;
	if (!object)
		return s;
	const Loaded* loaded = static_cast<const Loaded*>(object);
	s.data = loaded + 1;
	s.size = loaded->size;
	s.mod_content = loaded->mod_content != 0;
	return s;
}

LuaScriptSource script_source(ResourceManager& resources)
{
	LuaScriptSource source;
	source.find = &find_in_manager;
	source.data = &resources;
	return source;
}

}  // namespace kelvaron::lua_resource
