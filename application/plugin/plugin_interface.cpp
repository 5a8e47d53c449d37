/*
 * Implements the engine's side of the plug-in tables as small functions that turn plain arguments
 * and opaque handles into engine types and forward the call. get_engine_api picks a table by its
 * id. The Lua module and resource functions depend on two pointers that the plug-in manager sets,
 * while the application and fence functions look the application up on each call. Streams and
 * archives are built in place in the plug-in's own memory, so their delete functions run the
 * destructor first and then give the block back.
 */
#include "application/plugin/plugin_interface.h"

#include "application/application.h"
#include "application/application_globals.h"
#include "application/application_options.h"
#include "application/plugin/engine_api.h"
#include "application/plugin/plugin_world_tables.h"
#include "application/rendering/render_interface.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/resource/resource_manager.h"

#include <new>

namespace kelvaron {

namespace plugin_interface_internal {

// Neither service is owned or deleted here; both pointers are null until the setters at the end
// are called. get_engine_api withholds the Lua and resource tables while they are null, and the
// functions that use them test again, since a plug-in may keep a table after its service is unset.
ResourceManager* _resource_manager = nullptr;
LuaEnvironment* _script_environment = nullptr;

void matrix4x4_to_float16(const Matrix4x4& m, float* out)
{
	for (unsigned i = 0; i < 16; ++i)
		out[i] = m.v[i];
}

void vector3_to_float3(const Vector3& v, float* out)
{
	out[0] = v.x;
	out[1] = v.y;
	out[2] = v.z;
}

// The handle must hold the address of the Allocator base itself, because reinterpret_cast makes no
// adjustment for a derived class.
Allocator& allocator_of(AllocatorObject* a) { return *reinterpret_cast<Allocator*>(a); }

// Lua

void add_module_function(const char* module, const char* name, lua_CFunction f)
{
	// The test after the assert turns the call into a no-op if execution goes on without an
	// environment.
	KV_ASSERT(_script_environment, "No script environment");
	if (_script_environment)
		_script_environment->add_module_function(module, name, f);
}

// v, q and m in these three functions must point to at least 3, 4 and 16 floats. The values are
// copied into an engine type before the push, so the plug-in's array is not referred to by that
// object.
void pushvector3(lua_State* L, float* v) { LuaStack(L).push_vector3(vector3(v[0], v[1], v[2])); }

void pushquaternion(lua_State* L, float* q) { LuaStack(L).push_quaternion(Quaternion{q[0], q[1], q[2], q[3]}); }

void pushmatrix4x4(lua_State* L, float* m)
{
	Matrix4x4 matrix;
	for (unsigned i = 0; i < 16; ++i)
		matrix.v[i] = m[i];
	LuaStack(L).push_matrix4x4(matrix);
}

// The address of the first member serves as a float array, which relies on the members of Vector3
// and Quaternion lying one after another from x on. The pointer leads into the value LuaStack
// returned, not into a copy made here.
float* getvector3(lua_State* L, int index) { return &LuaStack(L).get_vector3(index)->x; }
float* getquaternion(lua_State* L, int index) { return &LuaStack(L).get_quaternion(index)->x; }
float* getmatrix4x4(lua_State* L, int index) { return LuaStack(L).get_matrix4x4(index)->v; }
UnitObject* getunit(lua_State* L, int index) { return reinterpret_cast<UnitObject*>(LuaStack(L).get_unit_pointer(index)); }
int istable(lua_State* L, int index) { return LuaStack(L).is_table(index); }
int isvector3(lua_State* L, int index) { return LuaStack(L).is_vector3(index); }
int ismatrix4x4(lua_State* L, int index) { return LuaStack(L).is_matrix4x4(index); }
int isquaternion(lua_State* L, int index) { return LuaStack(L).is_quaternion(index); }
// Setting the top to index -2 drops one value: with three on the stack, -2 is the second, which
// becomes the new top. The stack must hold at least one value.
void pop(lua_State* L) { lua_settop(L, -2); }
bool is_unit_reference(lua_State* L, int index) { return LuaStack(L).is_unit_reference(index); }

// The entries are matched to LuaApi by position alone. The compiler catches a swap only where the
// types differ: lua_isnumber and lua_isstring have the same signature, so exchanging them would
// compile and give plug-ins the wrong test. A new entry has to go to the same place in both lists.
const LuaApi lua_api = {
    add_module_function,
	    lua_gettop,
	    lua_settop,
	    lua_pushvalue,
	    lua_remove,
	    lua_insert,
	    lua_replace,
	    lua_checkstack,
	    lua_xmove,
	    lua_isnumber,
	    lua_isstring,
	    lua_iscfunction,
	    lua_isuserdata,
	    lua_type,
	    lua_typename,
	    lua_equal,
	    lua_rawequal,
	    lua_lessthan,
	    lua_tonumber,
	    lua_tointeger,
	    lua_toboolean,
	    lua_tolstring,
	    lua_objlen,
	    lua_tocfunction,
	    lua_touserdata,
	    lua_tothread,
	    lua_topointer,
	    lua_pushnil,
	    lua_pushnumber,
	    lua_pushinteger,
	    lua_pushlstring,
	    lua_pushstring,
	    lua_pushvfstring,
	    lua_pushfstring,
	    lua_pushcclosure,
	    lua_pushboolean,
	    lua_pushlightuserdata,
	    lua_pushthread,
	    lua_gettable,
	    lua_getfield,
	    lua_rawget,
	    lua_rawgeti,
	    lua_createtable,
	    lua_newuserdata,
	    lua_getmetatable,
	    lua_getfenv,
	    lua_settable,
	    lua_setfield,
	    lua_rawset,
	    lua_rawseti,
	    lua_setmetatable,
	    lua_setfenv,
	    lua_call,
	    lua_pcall,
	    lua_cpcall,
	    lua_load,
	    lua_dump,
	    lua_yield,
	    lua_resume,
	    lua_status,
	    lua_gc,
	    lua_error,
	    lua_next,
	    lua_concat,
	    lua_getstack,
	    lua_getinfo,
	    lua_getlocal,
	    lua_setlocal,
	    lua_getupvalue,
	    lua_setupvalue,
	    lua_sethook,
	    lua_gethook,
	    lua_gethookmask,
	    lua_gethookcount,
	    luaL_typerror,
	    luaL_error,
	    luaL_loadbuffer,
	    luaL_loadstring,
	    luaL_ref,
	    luaL_unref,    pushvector3,
    pushquaternion,
    pushmatrix4x4,
    getvector3,
    getquaternion,
    getmatrix4x4,
    getunit,
    istable,
    isvector3,
    ismatrix4x4,
    isquaternion,
    pop,
    is_unit_reference,
};

// Allocators

AllocatorObject* make_plugin_allocator(const char* name)
{
	// The default allocator supplies the block for the allocator object and is also passed to that
	// object. destroy_plugin_allocator relies on this when it gives the block back.
	Allocator& a = memory_globals::default_allocator();
	void* p = a.allocate(sizeof(TraceAllocator), alignof(TraceAllocator));
	if (!p)
		return nullptr;
	TraceAllocator* ta = new (p) TraceAllocator(name, a, true);
	// The step through Allocator* is needed: allocator_of reads the handle as an Allocator*, and
	// the base may lie at another address than the TraceAllocator.
	return reinterpret_cast<AllocatorObject*>(static_cast<Allocator*>(ta));
}

void destroy_plugin_allocator(AllocatorObject* allocator)
{
	Allocator* a = &allocator_of(allocator);
	// Undoes the casts of make_plugin_allocator. The downcast holds only for handles made there;
	// another kind of Allocator behind the handle would be undefined behaviour.
	memory_globals::default_allocator().make_delete(static_cast<TraceAllocator*>(a));
}

void* allocate(AllocatorObject* allocator, size_t size, unsigned align) { return allocator_of(allocator).allocate(size, align); }

size_t deallocate(AllocatorObject* allocator, void* p) { return allocator_of(allocator).deallocate(p); }

const AllocatorApi allocator_api = {make_plugin_allocator, destroy_plugin_allocator, allocate, deallocate};

// Resources

void register_type(const char* type)
{
	// plugin_manager sets the manager in setup_resources and clears it in shutdown_resources; a
	// type offered outside that span is ignored.
	if (_resource_manager)
		_resource_manager->register_type(IdString64(type));
}

int can_get(const char* type, const char* name)
{
	// The pointer is tested first, so without a manager the answer is 0 and nothing is looked up.
	return _resource_manager && _resource_manager->can_get(IdString64(type), IdString64(name));
}

void* get(const char* type, const char* name)
{
	return _resource_manager ? _resource_manager->get_void_ptr(IdString64(type), IdString64(name)) : nullptr;
}

FutureInputArchiveObject* new_open_stream(AllocatorApi* api, AllocatorObject* allocator, const char* type,
                                          const char* name)
{
	// Tested before the allocation, so this return leaves no block behind.
	if (!_resource_manager)
		return nullptr;
	// The memory comes through the table the plug-in passed in, with the size and alignment
	// placement new needs below.
	void* p = api->allocate(allocator, sizeof(FutureInputArchive), alignof(FutureInputArchive));
	if (!p)
		return nullptr;
	FutureInputArchive* stream =
	    new (p) FutureInputArchive(_resource_manager->open_stream(IdString64(type), IdString64(name)));
	return reinterpret_cast<FutureInputArchiveObject*>(stream);
}

void delete_stream(AllocatorApi* api, AllocatorObject* allocator, FutureInputArchiveObject* stream)
{
	if (!stream)
		return;
	// The destructor has to run before the block is freed, and it is called by hand because
	// deallocate gets a bare pointer and knows nothing of the type. A null stream was turned away
	// above, so the result of a failed new_open_stream may be passed in.
	reinterpret_cast<FutureInputArchive*>(stream)->~FutureInputArchive();
	api->deallocate(allocator, stream);
}

const ResourceManagerApi resource_manager_api = {register_type, can_get, get, new_open_stream, delete_stream};

// Logging

void log_info(const char* system, const char* message) { logging::info_raw(system, message); }
void log_warning(const char* system, const char* message) { logging::warning_raw(system, message); }
void log_error(const char* system, const char* message) { logging::error_raw(system, message); }

const LoggingApi logging_api = {log_info, log_warning, log_error};

// Archives

InputArchiveObject* new_archive(AllocatorApi* api, AllocatorObject* allocator, FutureInputArchiveObject* future)
{
	// future must be a live stream from new_open_stream. The error is tested before memory is
	// taken, so a failed stream answers null with nothing to free.
	Error<InputArchive> result = reinterpret_cast<FutureInputArchive*>(future)->archive();
	if (result.is_error())
		return nullptr;
	void* p = api->allocate(allocator, sizeof(InputArchive), alignof(InputArchive));
	if (!p)
		return nullptr;
	// result ends with this function, so the plug-in gets an InputArchive of its own, constructed
	// from the value in result.
	return reinterpret_cast<InputArchiveObject*>(new (p) InputArchive(result.value()));
}

void delete_archive(AllocatorApi* api, AllocatorObject* allocator, InputArchiveObject* archive)
{
	if (!archive)
		return;
	// Ends the archive only; the stream it was made from still needs its own delete_stream.
	reinterpret_cast<InputArchive*>(archive)->~InputArchive();
	api->deallocate(allocator, archive);
}

const FutureInputArchiveApi future_input_archive_api = {new_archive, delete_archive};

void archive_read(InputArchiveObject* archive, void* buffer, unsigned size)
{
	reinterpret_cast<InputArchive*>(archive)->read(buffer, size);
}

void archive_set_position(InputArchiveObject* archive, int position)
{
	reinterpret_cast<InputArchive*>(archive)->set_position(position);
}

// The table answers an int, so the size has to fit in one.
int archive_size(InputArchiveObject* archive) { return static_cast<int>(reinterpret_cast<InputArchive*>(archive)->size()); }

const InputArchiveApi input_archive_api = {archive_read, archive_set_position, archive_size};

// Application

const ApplicationOptionsObject* options()
{
	// Looked up on each call, since plugin_manager sets the application when plug-ins load and
	// clears it when they unload. The handle is the address of the engine's own options, not of a
	// copy.
	Application* application = application_globals::application();
	return application ? reinterpret_cast<const ApplicationOptionsObject*>(&application->options()) : nullptr;
}

const void* settings()
{
	Application* application = application_globals::application();
	return application ? application->settings_root() : nullptr;
}

int num_worlds()
{
	Application* application = application_globals::application();
	return application ? static_cast<int>(application->worlds().size()) : 0;
}

void* world(int index)
{
	// With two worlds, 0 and 1 pass, while -1 and 2 answer null. Without an application num_worlds
	// is 0 and no index passes, which is why the application can be used below without a null
	// test.
	KV_ASSERT(index >= 0 && index < num_worlds(), "World index %d out of range", index);
	if (index < 0 || index >= num_worlds())
		return nullptr;
	return application_globals::application()->worlds()[static_cast<unsigned>(index)];
}

const ApplicationApi application_api = {options, settings, num_worlds, world};

const ApplicationOptions& options_of(const ApplicationOptionsObject* o)
{
	// o has to come from options() and must not be null, which is what options() gives without an
	// application.
	return *reinterpret_cast<const ApplicationOptions*>(o);
}

const char* bundle_directory(const ApplicationOptionsObject* o) { return options_of(o).bundle_directory(); }
const char* data_directory(const ApplicationOptionsObject* o) { return options_of(o).data_directory(); }
const char* bundle_or_data_directory(const ApplicationOptionsObject* o) { return options_of(o).bundle_or_data_directory(); }

const ApplicationOptionsApi application_options_api = {bundle_directory, data_directory, bundle_or_data_directory};

// Error contexts

void make_thread_error_context_stack(AllocatorObject* a) { error_context::make_thread_error_context_stack(allocator_of(a)); }
void delete_thread_error_context_stack(AllocatorObject* a) { error_context::delete_thread_error_context_stack(allocator_of(a)); }
bool has_thread_error_context_stack() { return error_context::has_thread_error_context_stack(); }

const ErrorContextApi error_context_api = {make_thread_error_context_stack, delete_thread_error_context_stack,
                                           has_thread_error_context_stack};

// Rendering

// A plug-in waits for the render thread through the application's own fences.
RenderInterface* render_interface()
{
	// Null both without an application and for an application that has no render interface, so
	// callers have one pointer to test.
	Application* application = application_globals::application();
	return application ? application->render_interface() : nullptr;
}

// -1 when there is no render thread to pass a fence.
int create_fence()
{
	RenderInterface* ri = render_interface();
	return ri ? ri->create_fence() : -1;
}

void wait_for_fence(int fence)
{
	RenderInterface* ri = render_interface();
	// Skips the -1 that create_fence gives without a render interface; such a fence was never
	// created, so there is nothing to wait for, even if an interface has appeared since.
	if (ri && fence != -1)
		ri->wait_for_fence(fence);
}

DeviceObject* get_device()
{
	KV_ERROR("api_get_device() not implemented");
	return nullptr;
}

ContextObject* get_context()
{
	KV_ERROR("api_get_context() not implemented");
	return nullptr;
}

const RenderInterfaceApi render_interface_api = {create_fence, wait_for_fence, get_device, get_context};

}  // namespace plugin_interface_internal

namespace plugin_interface {

using namespace plugin_interface_internal;

// The tables are constants built before the program runs, so every call hands
// out the same address and no call writes to memory a plug-in may be reading.
void* get_engine_api(unsigned id)
{
	// The Lua and resource cases depend on a service being set; the others answer with their table
	// at any time, even before there is an application.
	switch (id) {
	case engine_api_id::LUA:
		// The const_cast is there only because the function returns a plain void*. The tables are
		// const objects, so a plug-in must not write through the pointer.
		return _script_environment ? const_cast<LuaApi*>(&lua_api) : nullptr;
	case engine_api_id::ALLOCATOR:
		return const_cast<AllocatorApi*>(&allocator_api);
	case engine_api_id::RESOURCE_MANAGER:
		// Clearing the manager later doesn't take back a table already handed out; its functions
		// then answer 0 or null or do nothing.
		return _resource_manager ? const_cast<ResourceManagerApi*>(&resource_manager_api) : nullptr;
	case engine_api_id::LOGGING:
		return const_cast<LoggingApi*>(&logging_api);
	case engine_api_id::FUTURE_INPUT_ARCHIVE:
		return const_cast<FutureInputArchiveApi*>(&future_input_archive_api);
	case engine_api_id::INPUT_ARCHIVE:
		return const_cast<InputArchiveApi*>(&input_archive_api);
	case engine_api_id::APPLICATION:
		return const_cast<ApplicationApi*>(&application_api);
	case engine_api_id::APPLICATION_OPTIONS:
		return const_cast<ApplicationOptionsApi*>(&application_options_api);
	case engine_api_id::ERROR_CONTEXT:
		return const_cast<ErrorContextApi*>(&error_context_api);
	case engine_api_id::RENDER_INTERFACE:
		return const_cast<RenderInterfaceApi*>(&render_interface_api);
	case engine_api_id::UNIT:
		return const_cast<UnitApi*>(&plugin_world_tables::unit_api);
	case engine_api_id::SCENE_GRAPH:
		return const_cast<SceneGraphApi*>(&plugin_world_tables::scene_graph_api);
	case engine_api_id::UNIT_REFERENCE:
		return const_cast<UnitReferenceApi*>(&plugin_world_tables::unit_reference_api);
	case engine_api_id::RAYCAST:
		return const_cast<RaycastApi*>(&plugin_world_tables::raycast_api);
	// Covers 0 and the gaps in the enumeration, so a plug-in can ask for an id this engine doesn't
	// have and test the result.
	default:
		return nullptr;
	}
}

// Both setters store the bare pointer, so the service has to outlive its use here or be replaced
// by null before it goes.
void set_resource_manager(ResourceManager* rm) { _resource_manager = rm; }
void set_script_environment(LuaEnvironment* env) { _script_environment = env; }

}  // namespace plugin_interface

}  // namespace kelvaron
