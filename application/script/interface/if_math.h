#pragma once
// The Lua math modules: "Vector3" with the operators of every light userdata,
// "Quaternion", "Matrix4x4", their boxes, and "Math". Scripts get their values
// as temporaries that expire at the engine's next top-level call.

namespace kelvaron {

class LuaEnvironment;

namespace script_interface_math {

// Registers the Vector3, Quaternion, Matrix4x4 and Math modules, in that order.
void load(LuaEnvironment& environment);

}  // namespace script_interface_math

namespace script_vector3 {
void load(LuaEnvironment& environment);
}

namespace script_quaternion {
void load(LuaEnvironment& environment);
}

namespace script_matrix4x4 {
void load(LuaEnvironment& environment);
}

namespace script_math {
void load(LuaEnvironment& environment);
}

}  // namespace kelvaron
