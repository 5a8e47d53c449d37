#pragma once
// The program's one registry of material managers (by resource name) and live
// materials, through which developer tools reach the materials of the running
// game: a tool's edit of a material changes the template's defaults and every
// live material made from it, and reloaded material and texture resources
// move the live materials over. Managers register when their resource loads,
// materials for their whole life.

#include "foundation/collection/array.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class DynamicConfigValue;
class Material;
class MaterialManager;
class ResourceManager;
class ShaderManager;
struct MaterialTemplate;
struct Texture;

class MaterialEditor {
public:
	// `backing` feeds the editor's trace allocator.
	explicit MaterialEditor(Allocator& backing);
	~MaterialEditor();

	// A later manager of the same name replaces the earlier one.
	void register_material_manager(const IdString64& name, MaterialManager* manager);
	// Removes the first entry, in name order, that holds the manager. Unlike
	// registration this also happens while the editor is disabled: a manager
	// or material that goes away must never stay registered.
	void unregister_material_manager(MaterialManager* manager);
	void register_material(Material* material);
	void unregister_material(Material* material);

	// A tool's edit (the "data" object of an "editor" console message whose
	// "editor_type" is "material"): "command" names the edit, "resource" and
	// "material" the material. A message that lacks them, names no registered
	// material or carries values of the wrong kinds changes nothing.
	void command(const DynamicConfigValue& data, ResourceManager& rm);
	void set_shader(ResourceManager& rm, const IdString64& resource, const char* material, const char* shader);
	void set_scalar(const IdString64& resource, const char* material, const char* variable, float value);
	void set_vector2(const IdString64& resource, const char* material, const char* variable, const Vector2& value);
	void set_vector3(const IdString64& resource, const char* material, const char* variable, const Vector3& value);
	void set_vector4(const IdString64& resource, const char* material, const char* variable, const Vector4& value);
	// An empty texture name clears the channel. The live materials change only
	// when the texture can be had; the template always remembers the name.
	void set_texture(const IdString64& resource, const char* material, const char* slot, const IdString64& texture,
	                 ResourceManager& rm);
	// Appends every registered material made from that entry of that resource,
	// and stores the entry's template through t when it is not null; nothing
	// when the resource or the entry is unknown.
	void find_materials(Array<Material*>& out, const IdString64& resource, const char* material, MaterialTemplate** t);
	// The channel's texture on every registered material of the template.
	void set_texture(const MaterialTemplate* t, IdString32 channel, const Texture* texture);

	// A "material" resource was reloaded: live materials move to the new
	// templates of their names. Those whose name the new resource dropped
	// lose their template, which goes with the old manager.
	void reload_material_manager(MaterialManager* old, MaterialManager* replacement, ResourceManager& rm);
	// A "texture" resource was reloaded: channels that showed the old texture show the new one.
	void reload_texture(const Texture* old, const Texture* replacement);
	void change_shader(IdString32 from, IdString32 to);

	// Null when no manager of that name is registered.
	MaterialManager* material_manager(const IdString64& name);
	bool has_material(Material* material);

	// The shaders a tool's "set_shader" may name while missing shaders are
	// assertions: a name the manager does not hold is refused, never drawn.
	void set_shader_manager(ShaderManager* manager);

	bool disabled() const { return _disabled; }
	void set_disabled(bool disabled) { _disabled = disabled; }
	CriticalSection& critical_section() { return _cs; }

	MaterialEditor(const MaterialEditor&) = delete;
	MaterialEditor& operator=(const MaterialEditor&) = delete;

private:
	template <class Value, class Setter>
	void set_constant(const IdString64& resource, const char* material, const char* variable, const Value& value,
	                  Setter setter);

	TraceAllocator _allocator;
	bool _disabled;
	ShaderManager* _shader_manager = nullptr;
	CriticalSection _cs;
	Map<IdString64, MaterialManager*> _managers;
	HashSet<Material*> _materials;
};

// While it lives, registration and unregistration are skipped (for materials
// that tools must not see, such as the editor's own temporaries).
class DisableMaterialEditorScope {
public:
	DisableMaterialEditorScope();
	~DisableMaterialEditorScope();

	DisableMaterialEditorScope(const DisableMaterialEditorScope&) = delete;
	DisableMaterialEditorScope& operator=(const DisableMaterialEditorScope&) = delete;

private:
	bool _disabled;
};

}  // namespace kelvaron
