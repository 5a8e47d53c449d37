#pragma once
// The render-thread half of a shading environment: the latest variable values,
// the render materials of the environment's material clones, and the global
// constants and textures it exposes to every draw of its world.

#include "application/rendering/shading_environment_data.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class RenderMaterial;
class ShadingEnvironment;

class RenderShadingEnvironment : public RenderObject {
public:
	// The render object type of shading environments, given when types are registered.
	static unsigned TYPE;

	struct Material {
		unsigned handle;
		RenderMaterial* ptr;  // null until resolved, and for an object that is no render material
	};

	// Built on the main thread from the environment, which must be bound; its
	// resource must outlive this object.
	RenderShadingEnvironment(ShadingEnvironment& env, Allocator& a);
	~RenderShadingEnvironment() override;

	// Applies one state package of the environment; other types are ignored.
	void update(unsigned type, const RenderStatePackageHeader* package, RenderObjectLookup& lookup);
	// The same through the lookup of the last patch_handles (the render world's).
	void update(unsigned type, const RenderStatePackageHeader* package) override;
	// Resolves every material's render object from its handle.
	void patch_handles(RenderObjectLookup& lookup);

	// An unknown name is an assertion and gives null.
	RenderMaterial* material(IdString32 name);
	bool has_material(IdString32 name) const;
	const shading_environment::Variable* lookup_variable(IdString32 name) const;
	const char* data() const { return _data.begin(); }
	unsigned data_size() const { return _data.size(); }
	shader_helper::ExternalVariableBinder* shader_constants() { return &_shader_constants; }

	RenderShadingEnvironment(const RenderShadingEnvironment&) = delete;
	RenderShadingEnvironment& operator=(const RenderShadingEnvironment&) = delete;

private:
	void update_materials(const char* payload, RenderObjectLookup& lookup);
	void update_global_variable(const char* payload);
	void update_data(const char* payload);

	TraceAllocator _allocator;
	shader_helper::ExternalVariableBinder _shader_constants;
	SortMap<IdString32, Material> _materials;
	const shading_environment::VariableReflection& _variable_reflection;
	Array<char> _data;
	RenderObjectLookup* _lookup;
};

}  // namespace kelvaron
