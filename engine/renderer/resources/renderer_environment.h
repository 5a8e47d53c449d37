#pragma once
// What shader permutation conditions are evaluated in: the intrinsic
// functions a condition may call, the macros it may test, the running renderer
// and platform, the render settings, caps and shader profiles, and the
// evaluator's scratch stack.

#include "engine/renderer/render_globals.h"
#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/utility/condition_language.h"

namespace kelvaron {

class RenderSettings;

namespace renderer {

struct Macro {
	explicit Macro(Allocator& a) : flags(0), name(a), definition(a) {}

	IdString32 hash;  // of the name
	unsigned flags;
	DynamicString name;
	DynamicString definition;
};

struct EvalResult {
	unsigned value = 0;
	// False when an intrinsic the environment lacks took part: its call was
	// taken as true, so the value is a guess.
	bool fully_evaluated = true;
};

struct Environment {
	explicit Environment(Allocator& a);
	Environment(const Environment&) = delete;
	// Copies everything but the stack's bytes (the stack only gets the same
	// size) and the user data.
	Environment& operator=(const Environment& o);

	Vector<Macro> macros;
	Array<condition_language::Intrinsic> intrinsics;
	Array<unsigned char> stack;  // scratch of one evaluation at a time
	IdString32 renderer_hash;
	render_globals::Renderer renderer;
	IdString32 platform_hash;
	// Borrowed.
	const render_globals::Profiles* profiles;
	const RenderSettings* settings;
	const RenderSettings* caps;
	void* user_data;
};

namespace intrinsics {

using condition_language::Value;

// What every intrinsic's user data begins with.
struct ContextHeader {
	const Environment& environment;
};

// The user data of an evaluation.
struct EvalContext : ContextHeader {
	EvalResult result;
};

struct Substitute {
	unsigned start;
	unsigned length;
	unsigned value;
};

// The user data of constant folding.
struct FoldContext : ContextHeader {
	Array<Substitute> substitutes;
	const char* source;
};

// The environment of the context an intrinsic was given.
const Environment& environment(const void* user_data);

Value defined(IdString32* args, unsigned n_args, const void* user_data);
Value on_renderer(IdString32* args, unsigned n_args, const void* user_data);
Value on_platform(IdString32* args, unsigned n_args, const void* user_data);
Value on_profile(IdString32* args, unsigned n_args, const void* user_data);
Value render_setting(IdString32* args, unsigned n_args, const void* user_data);
Value render_setting_equal(IdString32* args, unsigned n_args, const void* user_data);
Value render_cap(IdString32* args, unsigned n_args, const void* user_data);
Value render_cap_equal(IdString32* args, unsigned n_args, const void* user_data);

}  // namespace intrinsics

namespace environment {

// The runtime environment: the five runtime intrinsics (render_setting,
// render_setting_equal, render_cap, render_cap_equal, on_profile), a 128-byte
// stack, this platform and its default renderer, and the given tables.
void setup_runtime(Environment& env, const RenderSettings& settings, const RenderSettings& caps,
                   const render_globals::Profiles& profiles);
void add_macro(Vector<Macro>& macros, const char* name);
void add_macros(Vector<Macro>& macros, const Vector<Macro>& more);
bool defined(const Vector<Macro>& macros, IdString32 hash);

}  // namespace environment

}  // namespace renderer

}  // namespace kelvaron
