/*
 * Loads and unloads the Lua modules, and moves values between native memory and the Lua stack for
 * callers that hold a value as a type code and an address. push_c_variable_to_lua carries a value
 * into Lua and copy_lua_variable_to_c brings one out; the two table functions run them once per
 * named field, and script_call_global uses the push to build its arguments. An address says
 * nothing about size, so caller and code must agree on the bytes behind each type code. Script
 * functions are found through get_global or a registry reference, and a name that is not there is
 * logged and the call skipped.
 */
#include "application/script/script_interface.h"

#include "application/application_globals.h"
#include "application/script/interface/if_ai.h"
#include "application/script/interface/if_animation_curves.h"
#include "application/script/interface/if_application.h"
#include "application/script/interface/if_baked_lighting.h"
#include "application/script/interface/if_camera.h"
#include "application/script/interface/if_entity.h"
#include "application/script/interface/if_frame_capture.h"
#include "application/script/interface/if_gui.h"
#include "application/script/interface/if_input.h"
#include "application/script/interface/if_level.h"
#include "application/script/interface/if_level_resource.h"
#include "application/script/interface/if_light.h"
#include "application/script/interface/if_line_object.h"
#include "application/script/interface/if_lod_object.h"
#include "application/script/interface/if_material.h"
#include "application/script/interface/if_math.h"
#include "application/script/interface/if_mesh.h"
#include "application/script/interface/if_mesh_builder.h"
#include "application/script/interface/if_network.h"
#include "application/script/interface/if_physics.h"
#include "application/script/interface/if_physics_world.h"
#include "application/script/interface/if_scatter_system.h"
#include "application/script/interface/if_shading_environment.h"
#include "application/script/interface/if_shader.h"
#include "application/script/interface/if_story.h"
#include "application/script/interface/if_swarm.h"
#include "application/script/interface/if_terrain.h"
#include "application/script/interface/if_unit.h"
#include "application/script/interface/if_utility.h"
#include "application/script/interface/if_viewport.h"
#include "application/script/interface/if_voxelizer.h"
#include "application/script/interface/if_world.h"
#include "application/script/interface/if_zozazed.h"
#include "application/script/interface/script_live_objects.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_type_checks.h"
#include "foundation/error/log.h"
#include "ps4/application/script/interface/if_error_dialog_ps4.h"
#include "ps4/application/script/interface/if_msg_dialog_ps4.h"
#include "ps4/application/script/interface/if_play_go_ps4.h"
#include "ps4/application/script/interface/if_ps4.h"
#include "ps4/application/script/interface/if_save_system_ps4.h"

#include <cstring>

namespace kelvaron::script_interface {

void load_all(LuaEnvironment& env, Application& app, Allocator& allocator)
{
	// Set before any module loads, so code that runs during a load can already reach the
	// application through the global.
	application_globals::set_application(&app);
	// Objects scripts hold as addresses are checked by the live tests of
	// their kinds, which some modules add to while they load.
	lua_type_checks::clear_live_tests();
	// This has to follow the clear and come before the modules: a clear after either of them would
	// drop the tests they had added.
	script_live_objects::add_live_tests();
	// The math modules first: every later module passes vectors and poses.
	script_interface_math::load(env);
	script_interface_application::load(env, app, allocator);
	script_interface_world::load(env, app);
	script_interface_level_resource::load(env, app, allocator);
	script_interface_level::load(env, app);
	script_interface_unit::load(env, app);
	script_interface_entity::load(env, app);
	script_interface_scatter_system::load(env, app);
	script_interface_camera::load(env, app);
	script_interface_light::load(env);
	script_interface_line_object::load(env, app);
	script_interface_viewport::load(env);
	script_interface_shading_environment::load(env, app);
	script_interface_material::load(env);
	script_interface_mesh::load(env);
	script_interface_lod::load(env);
	script_interface_swarm::load(env, allocator);
	script_interface_utility::load(env, app);
	// The physics world's module is part of the physics modules.
	script_interface_physics_world::load(env, app);
	script_interface_physics::load(env, app, allocator);
	script_interface_input::load(env, app);
	script_interface_ai::load(env, app, allocator);
	script_interface_gui::load(env, app);
	script_interface_network::load(env, app);
	script_interface_lan::load(env, app);
	script_interface_terrain::load(env, app);
	script_interface_dlc::load(env);
	script_interface_zozazed::load(env, app);
	script_interface_animation_curves::load(env, app);
	script_interface_cmd_window::load(env);
	script_interface_baked_lighting::load(env, app);
	script_interface_voxelizer::load(env, app);
	script_interface_story::load_storyteller(env);
	script_interface_mesh_builder::load(env);
	script_interface_frame_capture::load(env, app);
	script_interface_shader::load(env, app);
	// The console's own modules last.
	script_interface_error_dialog_ps4::load(env);
	script_interface_msg_dialog_ps4::load(env);
	script_interface_save::load(env);
	script_interface_ps4::load(env);
	script_interface_play_go_ps4::load(env);
}

// The modules go in the reverse of their load order (save, lan, physics, application), and the
// live tests are dropped only after the last of them.
void unload_all(LuaEnvironment& env, Application& app, Allocator& allocator)
{
	script_interface_save::unload(env);
	script_interface_lan::unload(env);
	script_interface_physics::unload();
	script_interface_application::unload(env);
	lua_type_checks::clear_live_tests();
}

// Leaves one value on the stack for each code, nil included, so callers can count arguments or set
// a field right after it. For most codes value is the address of the value's bytes; for
// STRING_TYPE it is the first character, and for RAW_POINTER_TYPE it is itself the pointer that
// Lua receives. NIL_TYPE does not read it, so it may be null there.
void push_c_variable_to_lua(LuaStack& stack, unsigned type, void* value)
{
	switch (type) {
	case NIL_TYPE: stack.push_nil(); break;
	case UNIT_TYPE: {
		UnitReference r;
		// Copied as bytes, here and in the cases like it, so the value may lie at an address that
		// is not aligned for its type.
		memcpy(&r, value, sizeof(r));
		stack.push_unit_reference(r);
		break;
	}
	case ACTOR_TYPE:
	case MOVER_TYPE:
	case CAMERA_TYPE: {
		// One indirection more than RAW_POINTER_TYPE: value is the address of a slot holding the
		// object's pointer. The slot is read directly, so unlike the copied values it must be
		// aligned for a pointer. A null object reaches Lua as nil.
		void* object = *static_cast<void**>(value);
		if (object)
			stack.push_object(object);
		else
			stack.push_nil();
		break;
	}
	case VECTOR3_TYPE: {
		Vector3 v;
		memcpy(&v, value, sizeof(v));
		stack.push_vector3(v);
		break;
	}
	case FLOAT_TYPE: {
		float f;
		memcpy(&f, value, sizeof(f));
		stack.push_float(f);
		break;
	}
	case BOOL_TYPE: {
		// A boolean takes a whole unsigned on the native side, so passing the address of a
		// one-byte bool would read past it.
		unsigned b;
		memcpy(&b, value, sizeof(b));
		stack.push_bool(b != 0);
		break;
	}
	case STRING_TYPE: stack.push_cstring(static_cast<const char*>(value)); break;
	case ID_TYPE: {
		unsigned long long id;
		memcpy(&id, value, sizeof(id));
		// Lua gets the id as hex text. A Lua number is a double, exact for whole numbers only up
		// to 2^53, so a 64-bit id passed as a number could lose its low bits.
		stack.push_cstring(IdString64(id).to_id_hex());
		break;
	}
	case QUATERNION_TYPE: {
		Quaternion q;
		memcpy(&q, value, sizeof(q));
		stack.push_quaternion(q);
		break;
	}
	case UNSIGNED_TYPE: {
		unsigned u;
		memcpy(&u, value, sizeof(u));
		// Values up to 2147483647 pass unchanged; above that the cast wraps, so 4294967295 is
		// pushed as -1.
		stack.push_int(static_cast<int>(u));
		break;
	}
	case RAW_POINTER_TYPE: stack.push_pointer(value); break;
	default: KV_ASSERT_TEXT(false, "false", "Unknown script type %u passed.", type); stack.push_nil(); break;
	}
}

// Writes as many bytes as the type code implies, and max_string_size bounds strings alone, so the
// destination of any other code must already be large enough. NIL_TYPE leaves the destination as
// it was. RAW_POINTER_TYPE travels only towards Lua and ends in the default case here.
void copy_lua_variable_to_c(LuaStack& stack, unsigned index, unsigned type, void* destination,
                            unsigned max_string_size)
{
	int i = static_cast<int>(index);
	switch (type) {
	case NIL_TYPE: break;
	case UNIT_TYPE: {
		UnitReference r = stack.get_unit_reference(i);
		memcpy(destination, &r, sizeof(r));
		break;
	}
	case ACTOR_TYPE: {
		// The pointer itself is stored, not the object, so the destination is a pointer-sized
		// slot, the same shape the push reads for the actor, mover and camera codes.
		ActorConnector* p = stack.get_object<ActorConnector>(i);
		memcpy(destination, &p, sizeof(p));
		break;
	}
	case MOVER_TYPE: {
		Mover* p = stack.get_object<Mover>(i);
		memcpy(destination, &p, sizeof(p));
		break;
	}
	case CAMERA_TYPE: {
		Camera* p = stack.get_object<Camera>(i);
		memcpy(destination, &p, sizeof(p));
		break;
	}
	// Flow nodes compute with what a variable holds: a value that is not
	// finite would go on into every pose, sound and effect they feed.
	case VECTOR3_TYPE: memcpy(destination, &stack.get_finite_vector3(i), sizeof(Vector3)); break;
	case QUATERNION_TYPE: memcpy(destination, &stack.get_finite_quaternion(i), sizeof(Quaternion)); break;
	case FLOAT_TYPE: {
		float f = stack.get_finite_float(i);
		memcpy(destination, &f, sizeof(f));
		break;
	}
	case BOOL_TYPE: {
		// Widened to an unsigned holding 0 or 1, which fills all the bytes the push reads back for
		// this code.
		unsigned b = stack.get_bool(i) ? 1u : 0u;
		memcpy(destination, &b, sizeof(b));
		break;
	}
	case STRING_TYPE: {
		size_t length = 0;
		const char* s = stack.get_cstring(i, &length);
		// Script text is outside input: too long is the script's error, not the engine's.
		if (length >= max_string_size)
			luaL_error(stack.state(), "String of %d bytes does not fit in %d bytes", static_cast<int>(length),
			           static_cast<int>(max_string_size));
		// Takes the terminator along, which is why a length equal to max_string_size is already
		// refused: with 16 bytes the longest string accepted has 15 characters. luaL_error does
		// not return, so a longer one never gets here.
		memcpy(destination, s, length + 1);
		break;
	}
	case ID_TYPE: {
		IdString64 id = stack.get_id_string_64(i);
		unsigned long long v = id.id();
		memcpy(destination, &v, sizeof(v));
		break;
	}
	case UNSIGNED_TYPE: {
		// Truncated as Lua makes a number an integer; NaN and the infinities
		// make none.
		stack.get_finite_double(i);
		// The call above is made only for its check; the stored value comes from get_int, and a
		// result of -1 is stored as 4294967295.
		unsigned u = static_cast<unsigned>(stack.get_int(i));
		memcpy(destination, &u, sizeof(u));
		break;
	}
	default: KV_ASSERT_TEXT(false, "false", "Unknown script type passed."); break;
	}
}

// The arrays run in parallel: entry i gives the type, the address and the field name of one value.
// The finished table is left on the stack for the caller.
void push_c_variables_as_table(LuaStack& stack, int count, unsigned* types, void** values, char** names)
{
	int table = stack.push_new_table();
	for (int i = 0; i < count; ++i) {
		push_c_variable_to_lua(stack, types[i], values[i]);
		stack.set_table_field(table, names[i]);
	}
}

// Walks the table's entries and looks each key up in names by hash, so the work grows with the
// table's size times count. A name the table lacks leaves its destination untouched, as does a
// value that is not a table, so a default written there beforehand survives.
void copy_lua_table_to_c(LuaStack& stack, int index, int count, unsigned* types, void** values, IdString32* names,
                         unsigned max_string_size)
{
	lua_State* L = stack.state();
	int table = lua_gettop(L);
	if (!lua_istable(L, table))
		return;
	// The caller's view may count from a base of its own; this one is used with the plain
	// positions lua_gettop gives.
	LuaStack absolute(L);
	lua_pushnil(L);
	while (lua_next(L, table)) {
		// The key's text is taken from a copy, so the traversal key stays untouched.
		lua_pushvalue(L, -2);
		size_t length = 0;
		const char* key = absolute.get_cstring(lua_gettop(L), &length);
		// Hashed before the copy is popped: text made from a number key would belong to that copy
		// alone and could be collected once it leaves the stack.
		IdString32 name(static_cast<unsigned>(length), key);
		lua_pop(L, 1);
		for (int i = 0; i < count; ++i) {
			if (names[i] == name) {
				copy_lua_variable_to_c(absolute, static_cast<unsigned>(lua_gettop(L)), types[i], values[i],
				                       max_string_size);
				// The first match wins, so a name listed twice in names fills only its first
				// destination.
				break;
			}
		}
		// Drops the value but keeps the key, which lua_next needs on top to find the next entry.
		lua_pop(L, 1);
	}
}

// Gives a view holding just the function, or an empty one when the table or the function is
// missing; callers test for that with empty(). A null or empty table name means the function is
// itself a global.
LuaStack get_global(LuaEnvironment& env, const char* table, const char* function)
{
	env.restore_globals();
	lua_State* L = env.state();
	if (table && *table) {
		lua_pushstring(L, table);
		// A raw read bypasses any metatable on the globals, so a missing name comes back as nil
		// instead of running an __index handler that might raise an error.
		lua_rawget(L, LUA_GLOBALSINDEX);
		if (lua_isnil(L, -1)) {
			logging::error("Lua", "Global table not found: %s", table);
			lua_pop(L, 1);
			return LuaStack(L, 0);
		}
		// Unlike the raw reads of globals, this one follows __index, so a function the table
		// inherits is found too.
		lua_getfield(L, -1, function);
		// Takes the table out from under the function, leaving the same single entry as the other
		// branch.
		lua_remove(L, -2);
	} else {
		lua_pushstring(L, function);
		lua_rawget(L, LUA_GLOBALSINDEX);
	}
	LuaStack view(L, 1);
	if (lua_isnil(L, -1)) {
		if (table && *table)
			logging::error("Lua", "Function not found: %s.%s", table, function);
		else
			logging::error("Lua", "Function not found: %s", function);
		// Removing the nil empties the view, which is the sign of failure callers look for.
		view.pop();
	}
	return view;
}

void script_call_global(LuaEnvironment& env, const char* table, const char* function, int count, unsigned* types,
                        void** values)
{
	// The lookup comes before the arguments because Lua wants the function below them; a failed
	// one has been logged already and returns with nothing pushed.
	LuaStack view = get_global(env, table, function);
	if (view.empty())
		return;
	for (int i = 0; i < count; ++i)
		push_c_variable_to_lua(view, types[i], values[i]);
	view.call(HANDLE_ERROR, 0);
}

// Calls a method on the script object kept under a registry reference. LUA_NOREF means there is no
// object to call and is skipped silently, while an object without the method is logged.
void script_callback(LuaEnvironment& env, int object_reference, const char* function, void* object)
{
	if (object_reference == LUA_NOREF)
		return;
	LuaStack view = env.stack();
	view.push_script_reference(object_reference);
	// The object is now entry 1 and its field entry 2; the insert further down swaps them, so the
	// call sees the function, then the object as self, then any unit.
	view.push_table_field(1, function);
	if (view.is_nil(2)) {
		logging::error("Lua", "Callback function not found: %s", function);
		view.clear();
		return;
	}
	// The object becomes the first argument: a method call.
	view.insert(1);
	// The first bytes of object are read as a type tag, so whatever is passed must begin with an
	// unsigned, and UnitData must keep type as its first field. A null object leaves the tag at 0,
	// which matches nothing, and the method gets self alone.
	unsigned type = 0;
	if (object)
		memcpy(&type, object, sizeof(type));
	if (type == UnitData::TYPE)
		view.push_unit_reference(unit_reference::reference_of(static_cast<UnitData*>(object)->unit));
	view.call(HANDLE_ERROR, 0);
}

void clear_dynamic_data(DynamicData& data) { script_interface_world::clear_dynamic_data(data); }

}  // namespace kelvaron::script_interface
