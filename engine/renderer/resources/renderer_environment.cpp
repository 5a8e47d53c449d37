/*
 * Answers the yes/no questions that shader conditions ask about macros, renderer, platform,
 * profiles, settings and caps. Each intrinsic receives hashed arguments and an opaque context
 * pointer, fetches the environment from that context and returns 1 or 0; a missing table or name
 * counts as 0. setup_runtime fills an environment with the runtime intrinsics and the tables they
 * read, and has to run before those tables can give any answer but 0. Macros are a separate list,
 * kept free of duplicates by the functions at the end.
 */
#include "engine/renderer/resources/renderer_environment.h"

#include "engine/renderer/render_settings.h"
#include "foundation/collection/string_functions.h"
#include "foundation/os/command_line.h"

namespace kelvaron::renderer {

namespace renderer_environment_internal {

using intrinsics::Value;

// 1 when every named setting exists, is a bool and is true.
Value all_true(const RenderSettings* table, IdString32* args, unsigned n_args, bool caps)
{
	if (!table)
		return 0;
	// Arguments are combined with "and": the first one that is missing, false or not a bool ends
	// the search, and later ones are not looked at.
	for (unsigned i = 0; i < n_args; ++i) {
		const render_settings::Variable* setting = table->find(args[i]);
		if (!setting)
			return 0;
		// Settings and caps share one table type and one lookup; the flag only selects which
		// message is reported.
		if (caps) {
			const render_settings::Variable* cap = setting;
			KV_ASSERT(cap->is_bool(), "render_cap(...) can only be used on render caps of type bool.");
		} else {
			KV_ASSERT(setting->is_bool(), "render_setting(...) can only be used on render settings of type bool.");
		}
		if (!setting->is_bool() || !setting->to_bool())
			return 0;
	}
	// An empty argument list would also arrive here and count as true, so the callers return 0 for
	// it beforehand.
	return 1;
}

// 1 when the setting named by args[0] is a string whose id is args[1].
Value equals(const RenderSettings* table, IdString32* args, bool caps)
{
	if (!table)
		return 0;
	// Reads args[0] and, further down, args[1] without a count, so callers must have checked that
	// there are two.
	const render_settings::Variable* setting = table->find(args[0]);
	if (!setting)
		return 0;
	if (caps) {
		const render_settings::Variable* cap = setting;
		KV_ASSERT(cap->is_string(), "render_cap_equal(...) can only be used on render caps of type string.");
	} else {
		KV_ASSERT(setting->is_string(),
		          "render_setting_equal(...) can only be used on render settings of type string.");
	}
	// The expected text arrives only as an id, so the setting's string is hashed for the
	// comparison. The type is tested again so that a setting of another type gives 0 and is not
	// read as a string.
	return setting->is_string() && setting->to_id_string() == args[1] ? 1 : 0;
}

}  // namespace renderer_environment_internal

using namespace renderer_environment_internal;

Environment::Environment(Allocator& a)
    : macros(a), intrinsics(a), stack(a), renderer(render_globals::INVALID_RENDERER), profiles(nullptr),
      settings(nullptr), caps(nullptr), user_data(nullptr)
{
}

// The settings, caps and profiles pointers are shared, not duplicated, so those tables must
// outlive both environments. The target keeps its own user data.
Environment& Environment::operator=(const Environment& o)
{
	if (this == &o)
		return *this;
	macros = o.macros;
	intrinsics = o.intrinsics;
	caps = o.caps;
	settings = o.settings;
	renderer = o.renderer;
	renderer_hash = o.renderer_hash;
	platform_hash = o.platform_hash;
	profiles = o.profiles;
	stack.resize(o.stack.size());
	return *this;
}

namespace intrinsics {

const Environment& environment(const void* user_data)
{
	// The cast relies on ContextHeader lying at the very start of whatever context was passed, as
	// it does for the contexts derived from it. Placing another base before it would break every
	// intrinsic.
	return static_cast<const ContextHeader*>(user_data)->environment;
}

Value defined(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args == 1, "Wrong number of arguments to function 'defined', got %d expected 1", n_args);
	if (n_args < 1)
		return 0;
	// Before "::" only the namespace called environment is considered, while the function of that
	// name is reached through "intrinsics::". Surplus arguments are reported but ignored.
	return environment::defined(intrinsics::environment(user_data).macros, args[0]) ? 1 : 0;
}

Value on_renderer(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args >= 1, "Wrong number of arguments to function 'on_renderer', got %d expected at least 1",
	          n_args);
	const Environment& env = intrinsics::environment(user_data);
	// One match is enough, unlike render_setting, where all arguments must hold. Without arguments
	// the loop does nothing and the result is 0.
	for (unsigned i = 0; i < n_args; ++i)
		if (args[i] == env.renderer_hash)
			return 1;
	return 0;
}

Value on_platform(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args >= 1, "Wrong number of arguments to function 'on_platform', got %d expected at least 1",
	          n_args);
	const Environment& env = intrinsics::environment(user_data);
	// A renderer name is accepted here as well as a platform name. The runtime platform hash is
	// made from the upper-case name, so a condition has to spell the platform in capitals to
	// match.
	for (unsigned i = 0; i < n_args; ++i)
		if (args[i] == env.renderer_hash || args[i] == env.platform_hash)
			return 1;
	return 0;
}

Value on_profile(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args >= 1, "Wrong number of arguments to function 'on_profile', got %d expected at least 1.",
	          n_args);
	const Environment& env = intrinsics::environment(user_data);
	if (!env.profiles)
		return 0;
	for (unsigned i = 0; i < n_args; ++i)
		if (render_globals::contains(args[i], env.profiles->begin(), env.profiles->size()))
			return 1;
	return 0;
}

Value render_setting(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args > 0, "Wrong number of arguments to function 'render_setting', got %d expected at least 1.",
	          n_args);
	if (n_args == 0)
		return 0;
	return all_true(intrinsics::environment(user_data).settings, args, n_args, false);
}

Value render_setting_equal(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args == 2, "Wrong number of arguments to function 'render_setting_equal', got %d expected 2.",
	          n_args);
	if (n_args < 2)
		return 0;
	// Only the first two arguments are used; further ones are reported and ignored.
	return equals(intrinsics::environment(user_data).settings, args, false);
}

Value render_cap(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args > 0, "");
	if (n_args == 0)
		return 0;
	return all_true(intrinsics::environment(user_data).caps, args, n_args, true);
}

Value render_cap_equal(IdString32* args, unsigned n_args, const void* user_data)
{
	KV_ASSERT(n_args == 2, "Wrong number of arguments to function 'render_cap_equal', got %d expected 2.", n_args);
	if (n_args < 2)
		return 0;
	return equals(intrinsics::environment(user_data).caps, args, true);
}

}  // namespace intrinsics

namespace environment {

// Keeps the addresses of the three tables, so they must stay alive as long as the environment uses
// them. Macros and user data are left as they were.
void setup_runtime(Environment& env, const RenderSettings& settings, const RenderSettings& caps,
                   const render_globals::Profiles& profiles)
{
	using condition_language::Intrinsic;
	// Cleared first so that a second setup does not list the intrinsics twice.
	env.intrinsics.clear();
	env.intrinsics.push_back(Intrinsic(IdString32("render_setting"), intrinsics::render_setting));
	env.intrinsics.push_back(Intrinsic(IdString32("render_setting_equal"), intrinsics::render_setting_equal));
	env.intrinsics.push_back(Intrinsic(IdString32("render_cap"), intrinsics::render_cap));
	env.intrinsics.push_back(Intrinsic(IdString32("render_cap_equal"), intrinsics::render_cap_equal));
	env.intrinsics.push_back(Intrinsic(IdString32("on_profile"), intrinsics::on_profile));
	env.stack.resize(128);

	char platform[64];
	// Copied because the upper-casing happens in place; default_renderer below still gets the name
	// in its original case.
	string::copy(platform, platform_name(), sizeof(platform));
	string::to_upper_case(platform);
	env.platform_hash = IdString32(platform);
	env.renderer = render_globals::default_renderer(platform_name());
	// Derived from env.renderer, which must therefore be set first.
	env.renderer_hash = IdString32(render_globals::to_string(env.renderer));

	env.settings = &settings;
	env.caps = &caps;
	env.profiles = &profiles;
}

// A macro already present keeps its flags and definition; a new one starts with flags 0.
void add_macro(Vector<Macro>& macros, const char* name)
{
	const IdString32 hash(name);
	if (defined(macros, hash))
		return;
	Macro& m = macros.extend();
	m.hash = hash;
	m.name = name;
}

void add_macros(Vector<Macro>& macros, const Vector<Macro>& more)
{
	// Entries already in the list win over those in `more`, and since the growing list is searched
	// each time, repeats within `more` are dropped too.
	for (const Macro& m : more)
		if (!defined(macros, m.hash))
			macros.push_back(m);
}

bool defined(const Vector<Macro>& macros, IdString32 hash)
{
	// Compares hashes only, so two names with the same hash count as one macro.
	for (const Macro& m : macros)
		if (m.hash == hash)
			return true;
	return false;
}

}  // namespace environment

}  // namespace kelvaron::renderer
