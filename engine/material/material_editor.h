#pragma once
// The program's one registry of material managers (by resource name) and live
// materials, through which developer tools reach the materials of the running
// game. Managers register when their resource loads, materials for their
// whole life.

#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/map.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace kelvaron {

class Material;
class MaterialManager;

class MaterialEditor {
public:
	// `backing` feeds the editor's trace allocator.
	explicit MaterialEditor(Allocator& backing);
	~MaterialEditor();

	// A later manager of the same name replaces the earlier one.
	void register_material_manager(const IdString64& name, MaterialManager* manager);
	// Removes the first entry, in name order, that holds the manager.
	void unregister_material_manager(MaterialManager* manager);
	void register_material(Material* material);
	void unregister_material(Material* material);

	// Null when no manager of that name is registered.
	MaterialManager* material_manager(const IdString64& name);
	bool has_material(Material* material);

	bool disabled() const { return _disabled; }
	void set_disabled(bool disabled) { _disabled = disabled; }
	CriticalSection& critical_section() { return _cs; }

	MaterialEditor(const MaterialEditor&) = delete;
	MaterialEditor& operator=(const MaterialEditor&) = delete;

private:
	TraceAllocator _allocator;
	bool _disabled;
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
