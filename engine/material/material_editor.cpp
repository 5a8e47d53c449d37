#include "engine/material/material_editor.h"

#include "engine/renderer/render_globals.h"

namespace kelvaron {

MaterialEditor::MaterialEditor(Allocator& backing)
    : _allocator("MaterialEditor", backing, true), _disabled(false), _managers(_allocator), _materials(_allocator)
{
}

MaterialEditor::~MaterialEditor() {}

void MaterialEditor::register_material_manager(const IdString64& name, MaterialManager* manager)
{
	CriticalSectionHolder h(_cs);
	if (_disabled)
		return;
	_managers.erase(name);
	_managers.insert(name, manager);
}

void MaterialEditor::unregister_material_manager(MaterialManager* manager)
{
	CriticalSectionHolder h(_cs);
	if (_disabled)
		return;
	for (auto it = _managers.begin(); it != _managers.end(); ++it) {
		if (it->second == manager) {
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

void MaterialEditor::unregister_material(Material* material)
{
	CriticalSectionHolder h(_cs);
	if (!_disabled)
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

DisableMaterialEditorScope::DisableMaterialEditorScope() : _disabled(false)
{
	if (MaterialEditor* e = render_globals::material_editor()) {
		CriticalSectionHolder h(e->critical_section());
		_disabled = e->disabled();
		e->set_disabled(true);
	}
}

DisableMaterialEditorScope::~DisableMaterialEditorScope()
{
	if (MaterialEditor* e = render_globals::material_editor()) {
		CriticalSectionHolder h(e->critical_section());
		e->set_disabled(_disabled);
	}
}

}  // namespace kelvaron
