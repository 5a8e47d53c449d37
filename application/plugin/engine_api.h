/*
 * Declares the ids a plug-in asks for and the table behind each, so that a plug-in can call the
 * engine without its class definitions. Handles made by one table feed the next: an
 * AllocatorObject goes into ResourceManagerApi, the FutureInputArchiveObject from there into
 * FutureInputArchiveApi, and the resulting InputArchiveObject is read through InputArchiveApi.
 * Each of them goes back through the delete or destroy function of the table that made it, the
 * allocator last, because the other two live in its memory.
 */
#pragma once
// The engine's tables for plug-ins: plain structures of function pointers over
// plain types, handed out by id through plugin_interface::get_engine_api. The
// order of the entries is part of the plug-in interface.

#include <lua.hpp>

#include <stddef.h>
#include <stdint.h>

namespace kelvaron {

// These types have no definition here. They give each handle a pointer type of its own, so the
// compiler rejects an actor passed as a unit. The engine casts a handle straight back to its own
// class, so a plug-in must pass it on unchanged.
struct UnitObject;
struct ActorObject;
struct SceneGraphObject;
struct WorldObject;
struct AllocatorObject;
struct FutureInputArchiveObject;
struct InputArchiveObject;
struct ApplicationOptionsObject;
struct DeviceObject;
struct ContextObject;

namespace engine_api_id {
// Plug-ins pass these numbers at run time, so a value has to keep its meaning once a plug-in is
// built with it. Numbers left out, such as 2, 3 and 7, get null from get_engine_api.
enum Enum {
	LUA = 1,
	ALLOCATOR = 4,
	RESOURCE_MANAGER = 5,
	LOGGING = 6,
	UNIT = 8,
	SCENE_GRAPH = 9,
	FUTURE_INPUT_ARCHIVE = 10,
	INPUT_ARCHIVE = 11,
	APPLICATION = 12,
	APPLICATION_OPTIONS = 13,
	UNIT_REFERENCE = 14,
	ERROR_CONTEXT = 15,
	RENDER_INTERFACE = 16,
	RAYCAST = 17,
};
}

// A built plug-in finds an entry by its offset in the structure, so an entry inserted in the
// middle would make it call the wrong function for each one after it. The initializer lua_api
// lists its functions in this same order.
struct LuaApi {
	// Goes to the script environment and not to one Lua state, hence no lua_State parameter.
	void (*add_module_function)(const char* module, const char* name, lua_CFunction f);
	// decltype takes the signature from the Lua headers, so an entry can't drift from the library
	// function it stands for: a mismatch fails to compile where the table is filled.
	decltype(&::lua_gettop) gettop;
	decltype(&::lua_settop) settop;
	decltype(&::lua_pushvalue) pushvalue;
	decltype(&::lua_remove) remove;
	decltype(&::lua_insert) insert;
	decltype(&::lua_replace) replace;
	decltype(&::lua_checkstack) checkstack;
	decltype(&::lua_xmove) xmove;
	decltype(&::lua_isnumber) isnumber;
	decltype(&::lua_isstring) isstring;
	decltype(&::lua_iscfunction) iscfunction;
	decltype(&::lua_isuserdata) isuserdata;
	decltype(&::lua_type) type;
	// Keeps its prefix because typename alone is a C++ keyword.
	decltype(&::lua_typename) lua_typename;
	decltype(&::lua_equal) equal;
	decltype(&::lua_rawequal) rawequal;
	decltype(&::lua_lessthan) lessthan;
	decltype(&::lua_tonumber) tonumber;
	decltype(&::lua_tointeger) tointeger;
	decltype(&::lua_toboolean) toboolean;
	decltype(&::lua_tolstring) tolstring;
	decltype(&::lua_objlen) objlen;
	decltype(&::lua_tocfunction) tocfunction;
	decltype(&::lua_touserdata) touserdata;
	decltype(&::lua_tothread) tothread;
	decltype(&::lua_topointer) topointer;
	decltype(&::lua_pushnil) pushnil;
	decltype(&::lua_pushnumber) pushnumber;
	decltype(&::lua_pushinteger) pushinteger;
	decltype(&::lua_pushlstring) pushlstring;
	decltype(&::lua_pushstring) pushstring;
	decltype(&::lua_pushvfstring) pushvfstring;
	decltype(&::lua_pushfstring) pushfstring;
	decltype(&::lua_pushcclosure) pushcclosure;
	decltype(&::lua_pushboolean) pushboolean;
	decltype(&::lua_pushlightuserdata) pushlightuserdata;
	decltype(&::lua_pushthread) pushthread;
	decltype(&::lua_gettable) gettable;
	decltype(&::lua_getfield) getfield;
	decltype(&::lua_rawget) rawget;
	decltype(&::lua_rawgeti) rawgeti;
	decltype(&::lua_createtable) createtable;
	decltype(&::lua_newuserdata) newuserdata;
	decltype(&::lua_getmetatable) getmetatable;
	decltype(&::lua_getfenv) getfenv;
	decltype(&::lua_settable) settable;
	decltype(&::lua_setfield) setfield;
	decltype(&::lua_rawset) rawset;
	decltype(&::lua_rawseti) rawseti;
	decltype(&::lua_setmetatable) setmetatable;
	decltype(&::lua_setfenv) setfenv;
	decltype(&::lua_call) call;
	decltype(&::lua_pcall) pcall;
	decltype(&::lua_cpcall) cpcall;
	decltype(&::lua_load) load;
	decltype(&::lua_dump) dump;
	decltype(&::lua_yield) yield;
	decltype(&::lua_resume) resume;
	decltype(&::lua_status) status;
	decltype(&::lua_gc) gc;
	decltype(&::lua_error) error;
	decltype(&::lua_next) next;
	decltype(&::lua_concat) concat;
	decltype(&::lua_getstack) getstack;
	decltype(&::lua_getinfo) getinfo;
	decltype(&::lua_getlocal) getlocal;
	decltype(&::lua_setlocal) setlocal;
	decltype(&::lua_getupvalue) getupvalue;
	decltype(&::lua_setupvalue) setupvalue;
	decltype(&::lua_sethook) sethook;
	decltype(&::lua_gethook) gethook;
	decltype(&::lua_gethookmask) gethookmask;
	decltype(&::lua_gethookcount) gethookcount;
	// The lib_ entries are the luaL_ functions; the prefix keeps luaL_error apart from lua_error,
	// which is the entry error above.
	decltype(&::luaL_typerror) lib_typerror;
	decltype(&::luaL_error) lib_error;
	decltype(&::luaL_loadbuffer) lib_loadbuffer;
	decltype(&::luaL_loadstring) lib_loadstring;
	decltype(&::luaL_ref) lib_ref;
	decltype(&::luaL_unref) lib_unref;
	// The three push functions read 3, 4 and 16 floats from the pointer they get.
	void (*pushvector3)(lua_State* L, float* v);
	void (*pushquaternion)(lua_State* L, float* q);
	void (*pushmatrix4x4)(lua_State* L, float* m);
	// The three getters return the address of the value's first float, with 3, 4 and 16 floats to
	// be read from there.
	float* (*getvector3)(lua_State* L, int index);
	float* (*getquaternion)(lua_State* L, int index);
	float* (*getmatrix4x4)(lua_State* L, int index);
	UnitObject* (*getunit)(lua_State* L, int index);
	int (*istable)(lua_State* L, int index);
	int (*isvector3)(lua_State* L, int index);
	int (*ismatrix4x4)(lua_State* L, int index);
	int (*isquaternion)(lua_State* L, int index);
	// lua_pop is a macro and has no address to put in a table, so this is a function of the
	// engine's own. It removes exactly one value.
	void (*pop)(lua_State* L);
	bool (*is_unit_reference)(lua_State* L, int index);
};

// destroy_plugin_allocator takes only what make_plugin_allocator returned, which is null when
// there was no memory for it. Streams and archives placed in an allocator have to be deleted
// before it is destroyed.
struct AllocatorApi {
	AllocatorObject* (*make_plugin_allocator)(const char* name);
	void (*destroy_plugin_allocator)(AllocatorObject* allocator);
	void* (*allocate)(AllocatorObject* allocator, size_t size, unsigned align);
	size_t (*deallocate)(AllocatorObject* allocator, void* p);
};

// With no resource manager set, register_type does nothing and the other lookups answer 0 or null.
struct ResourceManagerApi {
	void (*register_type)(const char* type);
	int (*can_get)(const char* type, const char* name);
	void* (*get)(const char* type, const char* name);
	// The stream object is placed in memory taken from allocator through api, so delete_stream
	// needs the same pair. Null means that there is no resource manager or no memory.
	FutureInputArchiveObject* (*new_open_stream)(AllocatorApi* api, AllocatorObject* allocator, const char* type,
	                                             const char* name);
	void (*delete_stream)(AllocatorApi* api, AllocatorObject* allocator, FutureInputArchiveObject* stream);
};

struct LoggingApi {
	void (*info)(const char* system, const char* message);
	void (*warning)(const char* system, const char* message);
	void (*error)(const char* system, const char* message);
};

// new_archive answers null when the future yields an error or the memory runs out. An archive is
// an object separate from its stream, so both have to be deleted.
struct FutureInputArchiveApi {
	InputArchiveObject* (*new_archive)(AllocatorApi* api, AllocatorObject* allocator, FutureInputArchiveObject* future);
	void (*delete_archive)(AllocatorApi* api, AllocatorObject* allocator, InputArchiveObject* archive);
};

struct InputArchiveApi {
	void (*read)(InputArchiveObject* archive, void* buffer, unsigned size);
	void (*set_position)(InputArchiveObject* archive, int position);
	int (*size)(InputArchiveObject* archive);
};

// Without an application, options and settings answer null and num_worlds answers 0. world answers
// null for an index outside 0 to num_worlds - 1.
struct ApplicationApi {
	const ApplicationOptionsObject* (*options)();
	const void* (*settings)();
	int (*num_worlds)();
	void* (*world)(int index);
};

// options has to be the non-null pointer that ApplicationApi::options returned, as these functions
// use it directly.
struct ApplicationOptionsApi {
	const char* (*bundle_directory)(const ApplicationOptionsObject* options);
	const char* (*data_directory)(const ApplicationOptionsObject* options);
	const char* (*bundle_or_data_directory)(const ApplicationOptionsObject* options);
};

struct ErrorContextApi {
	void (*make_thread_error_context_stack)(AllocatorObject* allocator);
	void (*delete_thread_error_context_stack)(AllocatorObject* allocator);
	bool (*has_thread_error_context_stack)();
};

// create_fence answers -1 when there is no render interface, and wait_for_fence returns at once
// for that value, so the two can be paired without a test between them.
struct RenderInterfaceApi {
	int (*create_fence)();
	void (*wait_for_fence)(int fence);
	DeviceObject* (*get_device)();
	ContextObject* (*get_context)();
};

// Results of the world tables; every matrix is sixteen floats in the engine's
// storage order, in world space. Index and vertex pointers point into the
// engine's own data: valid while the unit or actor lives, never to be written.
struct TriMeshObject {
	const void* indices;
	uint32_t num_triangles;
	uint32_t index_stride;
	const void* vertices;
	uint32_t vertex_stride;
	float transform[16];
};

// Polygons may differ in their number of vertices, so one count can't serve them all; UnitApi
// answers the vertex count and the base index polygon by polygon.
struct ConvexMeshObject {
	const void* indices;
	uint32_t num_polygons;
	uint32_t index_stride;
	const void* vertices;
	uint32_t vertex_stride;
	float transform[16];
};

struct SphereObject {
	float transform[16];
	float radius;
};

struct CapsuleObject {
	float transform[16];
	float radius;
	float half_height;
};

struct BoxObject {
	float transform[16];
	float half_extents[3];
};

// Carries no matrix, unlike the other shape structures; positions are asked for one at a time
// through heightfield_get_position.
struct HeightFieldObject {
	uint32_t num_rows;
	uint32_t num_columns;
	float row_scale;
	float column_scale;
};

struct HeightFieldPos {
	float pos[3];
};

// Shape queries answer 1 when the shape has that kind and was read, else 0;
// mesh, actor, shape and polygon indices must be below the counts answered.
struct UnitApi {
	SceneGraphObject* (*scene_graph)(UnitObject* unit);
	// The number can be kept in place of the pointer and turned back into a unit with
	// UnitReferenceApi::dereference.
	unsigned (*reference)(UnitObject* unit);
	int (*unit_get_number_of_meshes)(UnitObject* unit);
	void (*unit_get_mesh)(UnitObject* unit, int index, TriMeshObject* out);
	int (*unit_get_number_of_actors)(UnitObject* unit);
	ActorObject* (*unit_get_actor)(UnitObject* unit, int index);
	int (*actor_is_collision_enabled)(ActorObject* actor);
	int (*actor_is_static)(ActorObject* actor);
	int (*actor_is_kinematic)(ActorObject* actor);
	int (*get_number_of_shapes)(ActorObject* actor);
	int (*get_shape_type)(ActorObject* actor, int shape);
	int (*get_sphere)(ActorObject* actor, int shape, SphereObject* out);
	int (*get_capsule)(ActorObject* actor, int shape, CapsuleObject* out);
	int (*get_box)(ActorObject* actor, int shape, BoxObject* out);
	int (*get_triangle_mesh)(ActorObject* actor, int shape, TriMeshObject* out);
	int (*get_convex_mesh)(ActorObject* actor, int shape, ConvexMeshObject* out);
	int (*convex_mesh_get_polygon_num_vertices)(ActorObject* actor, int shape, int polygon);
	int (*convex_mesh_get_polygon_base_index)(ActorObject* actor, int shape, int polygon);
	int (*get_height_field)(ActorObject* actor, int shape, HeightFieldObject* out);
	int (*heightfield_get_position)(ActorObject* actor, int shape, float x, float y, HeightFieldPos* out);
};

struct SceneGraphApi {
	const float* (*world)(SceneGraphObject* scene_graph, int node);
};

struct UnitReferenceApi {
	UnitObject* (*dereference)(unsigned reference);
};

struct RaycastApi {
	// The hit point and the normal go out through six float pointers, so the table needs no vector
	// type of the engine.
	int (*find_first_collision)(WorldObject* world, float x, float y, float z, float dx, float dy, float dz,
	                            float length, float* hit_x, float* hit_y, float* hit_z, float* normal_x,
	                            float* normal_y, float* normal_z);
};

}  // namespace kelvaron
