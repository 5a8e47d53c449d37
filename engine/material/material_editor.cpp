/*
 * Applies edits from tools, and resource reloads, to the live materials of the running game. A
 * command is parsed into one of the set functions, which asks find_materials for the entry's
 * template and the registered materials that point at it, then changes both. The template's
 * address is the link between an entry and its clones, so entries must not move while materials
 * point at them. Public functions take the same critical section and call one another while
 * holding it, so it has to be re-entrant for its thread.
 */
#include "engine/material/material_editor.h"

#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_template.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"

#include <cstring>

namespace kelvaron {

namespace material_editor_internal {

const IdString64 TEXTURE_TYPE("texture");

// Whether the texture can be had without waiting. Autoloading is asked only
// where a loose database exists: with bundles the question itself is an
// assertion, and a tool's message must never end the program.
bool texture_available(ResourceManager& rm, const IdString64& texture)
{
	// A texture that is already online needs no database, so this test comes first and also serves
	// programs that run from bundles.
	if (rm.is_online(TEXTURE_TYPE, texture))
		return true;
	return rm.loader().database() != nullptr && rm.can_get(TEXTURE_TYPE, texture);
}

// The text of a key that a command needs as a string; a tool that sends
// anything else is told so in the log and the command does nothing.
const char* string_argument(const DynamicConfigValue& data, const char* command, const char* key)
{
	// The returned text belongs to the config value, so it is usable only as long as the message
	// data lives.
	const DynamicConfigValue& v = data[key];
	if (v.is_string())
		return v.to_string_unsafe();
	logging::error("Material", "Material editor command %s: \"%s\" is not a string; nothing changed", command, key);
	return nullptr;
}

// Anything that is not a number counts as zero, so one bad component does not stop a vector edit.
float number_or_zero(const DynamicConfigValue& v) { return v.is_number() ? (v || 0.0f) : 0.0f; }

}  // namespace material_editor_internal

using namespace material_editor_internal;

// The two containers are built on _allocator, which therefore has to stay declared before them in
// the class.
MaterialEditor::MaterialEditor(Allocator& backing)
    : _allocator("MaterialEditor", backing, true), _disabled(false), _managers(_allocator), _materials(_allocator)
{
}

MaterialEditor::~MaterialEditor() {}

void MaterialEditor::set_shader_manager(ShaderManager* manager)
{
	CriticalSectionHolder h(_cs);
	_shader_manager = manager;
}

void MaterialEditor::register_material_manager(const IdString64& name, MaterialManager* manager)
{
	CriticalSectionHolder h(_cs);
	if (_disabled)
		return;
	// Erasing first makes the later manager win, whatever insert does with a key that is already
	// there.
	_managers.erase(name);
	_managers.insert(name, manager);
}

void MaterialEditor::unregister_material_manager(MaterialManager* manager)
{
	CriticalSectionHolder h(_cs);
	for (auto it = _managers.begin(); it != _managers.end(); ++it) {
		if (it->second == manager) {
			// The erased iterator must not be advanced, so the loop ends here.
			_managers.erase(it);
			return;
		}
	}
}

void MaterialEditor::register_material(Material* material)
{
	CriticalSectionHolder h(_cs);
	if (!_disabled)
		_materials.insert(material);
}

// Does not look at _disabled: a material registered earlier may be destroyed while the editor is
// disabled, and its address has to go. Erasing one that was never registered must therefore be
// harmless too.
void MaterialEditor::unregister_material(Material* material)
{
	CriticalSectionHolder h(_cs);
	_materials.erase(material);
}

MaterialManager* MaterialEditor::material_manager(const IdString64& name)
{
	CriticalSectionHolder h(_cs);
	auto it = _managers.find(name);
	return it == _managers.end() ? nullptr : it->second;
}

bool MaterialEditor::has_material(Material* material)
{
	CriticalSectionHolder h(_cs);
	return _materials.has(material);
}

void MaterialEditor::command(const DynamicConfigValue& data, ResourceManager& rm)
{
	const DynamicConfigValue& command_value = data["command"];
	const DynamicConfigValue& material_value = data["material"];
	// Without both strings there is no edit to name, so the message is dropped without a log
	// entry, before the unchecked string reads below.
	if (!command_value.is_string() || !material_value.is_string())
		return;
	const char* command = command_value.to_string_unsafe();
	const char* material = material_value.to_string_unsafe();
	const IdString64 resource = data["resource"] || IdString64();
	const DynamicConfigValue& value = data["value"];

	if (strcmp(command, "set_shader") == 0) {
		if (const char* shader = string_argument(data, command, "shader"))
			set_shader(rm, resource, material, shader);
		return;
	}
	if (strcmp(command, "set_texture") == 0) {
		const char* slot = string_argument(data, command, "slot");
		if (!slot)
			return;
		const DynamicConfigValue& texture = data["texture"];
		set_texture(resource, material, slot, texture.is_string() ? texture.to_idstring64_unsafe() : IdString64(), rm);
		return;
	}
	// n is the number of components, and 0 marks a command that is not known here. Scalars are
	// handled apart because their value is a plain number, while vectors index into it.
	const bool scalar = strcmp(command, "set_scalar") == 0;
	const unsigned n = scalar ? 1
	                   : strcmp(command, "set_vector2") == 0 ? 2
	                   : strcmp(command, "set_vector3") == 0 ? 3
	                   : strcmp(command, "set_vector4") == 0 ? 4
	                                                         : 0;
	if (n == 0)
		return;
	const char* variable = string_argument(data, command, "variable");
	if (!variable)
		return;
	if (scalar) {
		set_scalar(resource, material, variable, number_or_zero(value));
		return;
	}
	// All four components are read whatever n is, and the surplus is ignored. For set_vector3 with
	// the value [1, "x", 3], the material gets (1, 0, 3).
	float v[4];
	for (unsigned i = 0; i < 4; ++i)
		v[i] = number_or_zero(value[i]);
	if (n == 2)
		set_vector2(resource, material, variable, Vector2{v[0], v[1]});
	else if (n == 3)
		set_vector3(resource, material, variable, Vector3{v[0], v[1], v[2]});
	else
		set_vector4(resource, material, variable, Vector4{v[0], v[1], v[2], v[3]});
}

// Neither out nor t is touched when the lookup fails, so callers start with an empty array and a
// null template. The entry's own material is among the results if it was registered.
void MaterialEditor::find_materials(Array<Material*>& out, const IdString64& resource, const char* material,
                                    MaterialTemplate** t)
{
	CriticalSectionHolder h(_cs);
	auto manager = _managers.find(resource);
	if (manager == _managers.end())
		return;
	MaterialManager::Materials& entries = manager->second->materials();
	auto* entry = entries.find(IdString32(material));
	if (entry == entries.end())
		return;
	// The entry's own material points at this template, and so does every
	// clone of it; a manager not yet initialised has no material to ask.
	MaterialTemplate* found = &entry->second.material_template;
	if (t)
		*t = found;
	// Materials without a template are skipped before the comparison, because material_template()
	// dereferences the pointer.
	for (Material* m : _materials)
		if (m->has_material_template() && &m->material_template() == found)
			out.push_back(m);
}

void MaterialEditor::set_shader(ResourceManager&, const IdString64& resource, const char* material,
                                const char* shader)
{
	CriticalSectionHolder h(_cs);
	const IdString32 name(shader);
	// A material without its shader would be the draw's assertion, and a
	// tool's typing error must not end the game.
	if (_shader_manager && render_globals::assert_on_missing_shader() &&
	    _shader_manager->shader_template_ref_count(name) == 0) {
		logging::error("Material", "Material editor command set_shader: no shader named \"%s\"; nothing changed",
		               shader);
		return;
	}
	// The lock taken above is still held here, so no material in the list can unregister on
	// another thread before the loop ends.
	Array<Material*> found(_allocator);
	find_materials(found, resource, material, nullptr);
	for (Material* m : found) {
		// The materials found share one template, so repeated passes write the same default again.
		// It is set along with the live shader so that a later initialize from this template picks
		// up the new one.
		m->material_template().shader = name;
		m->set_shader(name);
	}
}

// The template's default first, so that materials made later start from it,
// then every live material of the entry.
template <class Value, class Setter>
void MaterialEditor::set_constant(const IdString64& resource, const char* material, const char* variable,
                                  const Value& value, Setter setter)
{
	static_assert(sizeof(Value) % sizeof(float) == 0, "constants are made of floats");
	CriticalSectionHolder h(_cs);
	Array<Material*> found(_allocator);
	MaterialTemplate* t = nullptr;
	find_materials(found, resource, material, &t);
	const IdString32 name(variable);
	// The value is handed over as a run of floats: a Vector3 is 12 bytes, so the count is 3, and a
	// scalar gives 1.
	if (t)
		material_template::set_value(*t, name, reinterpret_cast<const float*>(&value), sizeof(Value) / sizeof(float));
	// Setter is a template parameter because set_scalar takes its value by copy and the vector
	// setters by reference, which gives their member pointers different types.
	for (Material* m : found)
		(m->*setter)(name, value);
}

void MaterialEditor::set_scalar(const IdString64& resource, const char* material, const char* variable, float value)
{
	set_constant(resource, material, variable, value, &Material::set_scalar);
}

void MaterialEditor::set_vector2(const IdString64& resource, const char* material, const char* variable,
                                 const Vector2& value)
{
	set_constant(resource, material, variable, value, &Material::set_vector2);
}

void MaterialEditor::set_vector3(const IdString64& resource, const char* material, const char* variable,
                                 const Vector3& value)
{
	set_constant(resource, material, variable, value, &Material::set_vector3);
}

void MaterialEditor::set_vector4(const IdString64& resource, const char* material, const char* variable,
                                 const Vector4& value)
{
	set_constant(resource, material, variable, value, &Material::set_vector4);
}

void MaterialEditor::set_texture(const IdString64& resource, const char* material, const char* slot,
                                 const IdString64& texture, ResourceManager& rm)
{
	CriticalSectionHolder h(_cs);
	// Tools name textures the game has not loaded; the loose database has them.
	if (!rm.autoload_enabled() && rm.loader().database())
		rm.set_autoload_enabled(true);
	Array<Material*> found(_allocator);
	MaterialTemplate* t = nullptr;
	find_materials(found, resource, material, &t);
	const IdString32 channel(slot);
	// The name is stored before the availability test below, so a texture that cannot be had yet
	// is still remembered for materials made later.
	if (t)
		for (MaterialTemplate::TextureChannel& c : t->textures)
			if (c.channel == channel)
				c.name = texture;
	const bool clear = texture.empty();
	if (!clear && !texture_available(rm, texture))
		return;
	// Fetched once and shared by all the materials found; null empties the channel.
	const Texture* fetched = clear ? nullptr : render_globals::texture(texture, rm);
	for (Material* m : found)
		m->set_texture(channel, fetched);
}

// Works from the template's address alone, so it needs no resource name and also serves
// reload_texture, which calls it with the lock held.
void MaterialEditor::set_texture(const MaterialTemplate* t, IdString32 channel, const Texture* texture)
{
	CriticalSectionHolder h(_cs);
	if (!t)
		return;
	Array<Material*> found(_allocator);
	for (Material* m : _materials)
		if (m->has_material_template() && &m->material_template() == t)
			found.push_back(m);
	for (Material* m : found)
		m->set_texture(channel, texture);
}

// Must run while the old manager is alive, since its template addresses are what the live
// materials are matched against. The two managers must be distinct, or the old pointers would not
// be replaced.
void MaterialEditor::reload_material_manager(MaterialManager* old, MaterialManager* replacement, ResourceManager& rm)
{
	CriticalSectionHolder h(_cs);
	MaterialManager::Materials& kept = replacement->materials();
	Array<Material*> found(_allocator);
	for (auto& [name, data] : old->materials()) {
		// The list is reused from entry to entry, so leftovers of the previous name have to go
		// first.
		found.clear();
		for (Material* m : _materials)
			if (m->has_material_template() && &m->material_template() == &data.material_template)
				found.push_back(m);
		auto* next = kept.find(name);
		for (Material* m : found) {
			// The old template goes with the old manager: a material whose name
			// the new resource dropped keeps no pointer into it.
			if (next == kept.end())
				m->drop_material_template();
			else
				m->reload(next->second.material_template, rm);
		}
	}
}

void MaterialEditor::reload_texture(const Texture* old, const Texture* replacement)
{
	CriticalSectionHolder h(_cs);
	for (auto& [name, manager] : _managers) {
		for (auto& [material_name, data] : manager->materials()) {
			// Entries of a manager that was not initialised have a null material and thus no
			// channels to inspect.
			if (!data.material)
				continue;
			// set_texture may change this very array, but the channel is already in it, so the
			// texture is replaced in place and the array does not grow under the loop.
			for (const Material::TextureChannel& c : data.material->textures())
				if (c.texture == old)
					set_texture(&data.material_template, c.channel, replacement);
		}
	}
}

// Matches by current shader across all registered materials, with or without a template. Template
// defaults stay as they are.
void MaterialEditor::change_shader(IdString32 from, IdString32 to)
{
	CriticalSectionHolder h(_cs);
	Array<Material*> found(_allocator);
	for (Material* m : _materials)
		if (m->shader() == from)
			found.push_back(m);
	for (Material* m : found)
		m->set_shader(to);
}

// The previous state is saved so that scopes can nest: an inner scope saves true and restores
// true, and only the outermost brings back false.
DisableMaterialEditorScope::DisableMaterialEditorScope() : _disabled(false)
{
	if (MaterialEditor* e = render_globals::material_editor()) {
		CriticalSectionHolder h(e->critical_section());
		_disabled = e->disabled();
		e->set_disabled(true);
	}
}

// Looks the editor up again instead of keeping a pointer, so an editor that has gone in the
// meantime is simply skipped.
DisableMaterialEditorScope::~DisableMaterialEditorScope()
{
	if (MaterialEditor* e = render_globals::material_editor()) {
		CriticalSectionHolder h(e->critical_section());
		e->set_disabled(_disabled);
	}
}

}  // namespace kelvaron
