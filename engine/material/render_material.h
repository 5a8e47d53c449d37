#pragma once
// The render-side half of a material: the shader template bound with the
// material's constant values, and the resources bound to its channels by
// name, which draws of meshes, particles, GUIs and full-screen passes use.
// It changes only through the material's state packages or the direct
// setters of render features that own it.

#include "engine/renderer/render_object.h"
#include "engine/renderer/resources/render_resource.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

#include <cstdint>

namespace kelvaron {

class Material;
class ShaderManager;
struct MaterialTemplate;

class RenderMaterial : public RenderObject {
public:
	// The render object type of materials, given when types are registered.
	static unsigned TYPE;

	struct ResourceChannel {
		IdString32 channel;
		RenderResource resource;
	};

	// Empty, for render features that build their own render materials.
	explicit RenderMaterial(Allocator& a);
	// The twin of m as it is now; with INIT_IMMEDIATE the shader is bound at
	// once (and the template's defaults written), with INIT_DEFER it waits for
	// initialize_shader. Asserts that m names a shader.
	RenderMaterial(Allocator& a, Material& m, ShaderManager& sm);
	~RenderMaterial() override;

	using RenderObject::update;
	// Applies one material state package.
	void update(unsigned type, const RenderStatePackageHeader* package, ShaderManager& sm);

	// Binds the shader in the given condition environment; the template's
	// defaults are written only the first time the shader is bound.
	void initialize_shader(ShaderManager& sm, const MaterialTemplate* t, const renderer::Environment& env);
	// Binds the shader again in the manager's environment (shader libraries
	// changed); values stay.
	void refresh_shader_template(ShaderManager& sm);
	// Writes the template's SCALAR and VECTOR2-4 defaults into the shader.
	void init_shader_variables(const MaterialTemplate& t);

	void set_scalar(IdString32 variable, float value);
	void set_vector2(IdString32 variable, const Vector2& value);
	void set_vector3(IdString32 variable, const Vector3& value);
	void set_vector4(IdString32 variable, const Vector4& value);
	void set_matrix4(IdString32 variable, const Matrix4x4& value);
	void set_matrix4x4_array(IdString32 variable, const Vector<Matrix4x4>& values);
	// False when no context's shader has the variable.
	bool get_vector3(IdString32 variable, Vector3* out) const;

	const Array<ResourceChannel>& resources() const { return _resources; }
	Array<ResourceChannel>& resources() { return _resources; }
	const ShaderTemplate& shader() const { return _shader; }
	ShaderTemplate& shader() { return _shader; }
	IdString32 shader_name() const { return _shader_name; }
	IdString32 name() const { return _name; }
	uint64_t shader_pass_flags() const { return _shader_pass_flags; }
	const MaterialTemplate* material_template() const { return _template; }

	RenderMaterial(const RenderMaterial&) = delete;
	RenderMaterial& operator=(const RenderMaterial&) = delete;

private:
	Array<ResourceChannel> _resources;
	IdString32 _shader_name;
	IdString32 _name;
	ShaderTemplate _shader;
	uint64_t _shader_pass_flags;
	const MaterialTemplate* _template;
};

}  // namespace kelvaron
