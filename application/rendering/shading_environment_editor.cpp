/*
 * Turns an editor message into a direct change of the settings in a loaded shading environment.
 * Control runs from command, which finds the resource, to edit, which picks a handler by the
 * "message" text, and the handler looks up its setting and variable by hashed name. Values go into
 * the setting's byte block at the offsets given by the reflection, and weights into a parallel
 * array indexed like the reflection. Nothing is blended here: the edited data is what the next
 * blend reads, so handlers must leave the map sorted and the block's size unchanged.
 */
#include "application/rendering/shading_environment_editor.h"

#include "application/rendering/shading_environment_variables.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_manager.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::shading_environment_editor {

namespace shading_environment_editor_internal {

using shading_environment::Variable;
using Setting = ShadingEnvironmentData::Setting;

const char* const SYSTEM = "ShadingEnvironment";

// The type test has to come before the unchecked string read. A value of another type gives a
// default-constructed id, which then goes through lookup like any other name.
IdString32 id32_of(const DynamicConfigValue& v) { return v.is_string() ? IdString32(v.to_string_unsafe()) : IdString32(); }

float number(const DynamicConfigValue& v) { return v || 0.0f; }

// The pointer leads into the map's own storage, so it may be used only until a setting is
// inserted, erased or sorted.
Setting* find_setting(ShadingEnvironmentData& d, const DynamicConfigValue& name, const char* command)
{
	auto* it = d.settings.find(id32_of(name));
	if (it != d.settings.end())
		return &it->second;
	logging::error(SYSTEM, "%s: no setting named \"%s\"; the edit is dropped", command,
	               name.is_string() ? name.to_string_unsafe() : "");
	return nullptr;
}

// The components of a vector value, missing ones 0.
void components(const DynamicConfigValue& value, float* out, unsigned n)
{
	for (unsigned i = 0; i < n; ++i)
		out[i] = number(value[i]);
}

// Elements are read from one flat list of numbers: with 3 components, element 2 takes value[6] to
// value[8] and lands 24 bytes past the variable's offset.
void update_array(ShadingEnvironmentData& d, Setting& s, const DynamicConfigValue& msg, unsigned components)
{
	const IdString32 name = id32_of(msg["name"]);
	const Variable* v = shading_environment::lookup_variable(d.variable_reflection, name);
	if (!v) {
		logging::error(SYSTEM, "update_variables: no variable named \"%s\"; the edit is dropped",
		               msg["name"] || "");
		return;
	}
	// The setting holds only the variable's own elements, and the message
	// only the values it carries.
	const DynamicConfigValue& value = msg["value"];
	// A missing, non-integer or negative count becomes 0 before the cast, since -1 cast to
	// unsigned would pass for a huge count. Nothing is written then.
	const int asked = msg["elements"].is_integer() ? msg["elements"].to_integer_unsafe() : 0;
	unsigned elements = asked > 0 ? static_cast<unsigned>(asked) : 0;
	elements = std::min(elements, v->elements);
	// The smallest of three counts wins, and the division drops an incomplete last element. With 5
	// asked, 4 in the variable and 11 numbers of 3 components, 11 / 3 gives 3 elements.
	elements = std::min(elements, value.size() / components);
	const unsigned stride = components;
	for (unsigned i = 0; i < elements; ++i) {
		float f[4];
		for (unsigned k = 0; k < components; ++k)
			f[k] = number(value[i * stride + k]);
		const unsigned at = v->offset + i * components * 4;
		// The sum is widened to 64 bits so that adding the element's size cannot wrap. An element
		// that does not fit whole in the block is skipped, not cut short.
		if (uint64_t(at) + components * 4 <= s.variable_data.size())
			memcpy(s.variable_data.begin() + at, f, components * 4);
	}
}

void update_variables(ShadingEnvironmentData& d, const DynamicConfigValue& msg, ResourceManager& rm)
{
	Setting* s = find_setting(d, msg["setting"], "update_variables");
	if (!s)
		return;
	const shading_environment::VariableReflection& r = d.variable_reflection;
	const IdString32 name = id32_of(msg["name"]);
	const DynamicConfigValue& type = msg["type"];
	const DynamicConfigValue& value = msg["value"];
	float f[4];
	// The message's type chooses how the value is read, while the variable is found by name alone.
	// The single-value setters cut the write to the variable's size, so a "vector3" sent to a
	// scalar stores just its first component. An unrecognised type changes nothing.
	if (type.equals_string("scalar")) {
		shading_environment::set_shading_environment_scalar(r, s->variable_data, name, number(value));
	} else if (type.equals_string("vector2")) {
		components(value, f, 2);
		shading_environment::set_shading_environment_vector2(r, s->variable_data, name, Vector2{f[0], f[1]});
	} else if (type.equals_string("vector3")) {
		components(value, f, 3);
		shading_environment::set_shading_environment_vector3(r, s->variable_data, name, Vector3{f[0], f[1], f[2]});
	} else if (type.equals_string("vector4")) {
		components(value, f, 4);
		shading_environment::set_shading_environment_vector4(r, s->variable_data, name,
		                                                     Vector4{f[0], f[1], f[2], f[3]});
	} else if (type.equals_string("scalar_array")) {
		update_array(d, *s, msg, 1);
	} else if (type.equals_string("vector2_array")) {
		update_array(d, *s, msg, 2);
	} else if (type.equals_string("vector3_array")) {
		update_array(d, *s, msg, 3);
	} else if (type.equals_string("vector4_array")) {
		update_array(d, *s, msg, 4);
	} else if (type.equals_string("texture")) {
		const char* texture = value || "";
		shading_environment::set_shading_environment_texture(r, s->variable_data, name, IdString64(texture), rm);
	}
}

void add_setting(ShadingEnvironmentData& d, const DynamicConfigValue& msg)
{
	const Setting* src = find_setting(d, msg["src_setting"], "add_setting");
	if (!src)
		return;
	// Taken before the map changes, which may move the source.
	Setting copy = *src;
	// The new name may equal the source's name: the copy is already taken, so erasing the old
	// entry and inserting the copy leaves the same values in place.
	const IdString32 name = id32_of(msg["name"]);
	// A setting of that name is replaced, so that every lookup finds the new one.
	auto* existing = d.settings.find(name);
	if (existing != d.settings.end())
		d.settings.erase(existing);
	d.settings.insert(name, copy);
	// Sorting comes right after the insert, so that the map is in key order again before the next
	// find.
	d.settings.sort();
}

void remove_setting(ShadingEnvironmentData& d, const DynamicConfigValue& msg)
{
	const IdString32 name = id32_of(msg["name"]);
	// Removing this one would make blend clear its destination instead of filling it, for every
	// environment using the resource.
	if (name == shading_environment_data::default_setting()) {
		logging::error(SYSTEM, "remove_setting: every blend starts from \"default\"; it is kept");
		return;
	}
	auto* it = d.settings.find(name);
	if (it == d.settings.end()) {
		logging::error(SYSTEM, "remove_setting: no setting named \"%s\"", msg["name"] || "");
		return;
	}
	d.settings.erase(it);
	d.settings.sort();
	// The preview ends with its setting. If the name stayed, blend would skip it for now, but a
	// setting added later under the same name would be previewed at once.
	if (d.editor_setting == name)
		d.editor_setting = IdString32();
}

// Stores the weight as sent, without clamping; 0 makes blend_setting pass over the variable. For
// the "default" setting the weight matters only when that setting is itself blended or previewed,
// because the starting copy in blend ignores weights.
void update_weight(ShadingEnvironmentData& d, const DynamicConfigValue& msg)
{
	Setting* s = find_setting(d, msg["setting"], "update_weight");
	if (!s)
		return;
	const IdString32 name = id32_of(msg["name"]);
	// The position in the reflection is also the index into the weights, so the two must keep the
	// same order. The search stops at the first variable of that name, the same one
	// lookup_variable returns.
	for (unsigned k = 0; k < d.variable_reflection.size(); ++k) {
		if (d.variable_reflection[k].name == name) {
			if (k < s->variable_weights.size())
				s->variable_weights[k] = number(msg["value"]);
			return;
		}
	}
}

}  // namespace shading_environment_editor_internal

void command(const DynamicConfigValue& msg, ResourceManager& rm)
{
	using namespace shading_environment_editor_internal;
	static const IdString64 TYPE("shading_environment");
	const IdString64 id = msg["resource"] || IdString64();
	// The cast below relies on the type id given here, and the pointer is asked for only once the
	// manager has confirmed that it can supply the resource.
	if (!rm.can_get(TYPE, id))
		return;
	edit(*static_cast<ShadingEnvironmentData*>(rm.get_void_ptr(TYPE, id)), msg, rm);
}

void edit(ShadingEnvironmentData& d, const DynamicConfigValue& msg, ResourceManager& rm)
{
	using namespace shading_environment_editor_internal;
	// The setting named by "set_editor_setting" is not looked up here, since blend skips a name it
	// cannot find. A message without a string name stores a default id, the same value
	// remove_setting uses to end a preview.
	const DynamicConfigValue& message = msg["message"];
	if (message.equals_string("update_variables"))
		update_variables(d, msg, rm);
	else if (message.equals_string("add_setting"))
		add_setting(d, msg);
	else if (message.equals_string("remove_setting"))
		remove_setting(d, msg);
	else if (message.equals_string("set_editor_setting"))
		d.editor_setting = id32_of(msg["name"]);
	else if (message.equals_string("update_weight"))
		update_weight(d, msg);
}

}  // namespace kelvaron::shading_environment_editor
