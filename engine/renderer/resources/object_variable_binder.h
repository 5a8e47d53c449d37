#pragma once
// Fills one draw's data block for a shader: the automatic per-object variables
// (transforms, their products and inverses, the bounding volume, the four
// strongest nearby lights), the textures and buffers the shader names, and the
// draw's external constants. Names are resolved to offsets once per shader, so
// a draw runs a flat list of small writes. Matrices are written transposed.

#include "engine/renderer/resources/shader_data.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/fixed_vector.h"
#include "foundation/collection/sort_map.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector4.h"

namespace kelvaron {

class RenderDevice;
class RenderMaterial;
class RenderResourceSet;
class Shader;
struct BoundingVolume;

namespace shader_helper {

class ExternalVariableBinder;

// Where mesh rendering writes skinning matrices.
enum Variable : unsigned { BONES = 0, LAST_BONES = 1, N_VARIABLES = 2 };

class ObjectVariableBinder {
public:
	enum BinderType : unsigned { BINDER = 0, RENDER_RESOURCE = 1, IMMEDIATE_MATRIX4x4 = 2, IMMEDIATE_INV_MATRIX4x4 = 3 };

	// The automatic variables, by name in the table of every binder.
	enum Kind : unsigned {
		BONES_KIND = 0,
		LAST_BONES_KIND = 1,
		WORLD = 2,
		INV_WORLD = 3,
		VIEW = 4,
		INV_VIEW = 5,
		PROJ = 6,
		WORLD_VIEW = 7,
		INV_WORLD_VIEW = 8,
		VIEW_PROJ = 9,
		INV_VIEW_PROJ = 10,
		WORLD_VIEW_PROJ = 11,
		BOUNDING_VOLUME = 12,
		LIGHTS = 13,
		LAST_WORLD = 14,
		NUM_KINDS = 15,
	};

	// What the caller describes for one draw.
	struct Context {
		RenderDevice* device = nullptr;  // resolves render targets
		ShaderResources* resources = nullptr;
		const RenderMaterial* material = nullptr;       // its channels are searched first
		const RenderResourceSet* resource_set = nullptr;  // then this set; none means not found
		const ExternalVariableBinder* external_constants = nullptr;
		const BoundingVolume* bv = nullptr;
		const shader_pass_branching::Flags* branch_key = nullptr;
		shader_pass_branching::Flags forward_light_flag = 0;
		Matrix4x4 world;
		Matrix4x4 view;
		Matrix4x4 proj;
		Matrix4x4 last_world;
	};

	using BinderFunc = void (*)(Context& c, unsigned offset);

	struct Binder {
		Binder() {}
		Binder(BinderType type, IdString32 name, unsigned offset)
		    : offset(offset), type(type), c_offset_or_name(name.id()), func(nullptr)
		{
		}
		Binder(BinderType type, unsigned c_offset, unsigned offset)
		    : offset(offset), type(type), c_offset_or_name(c_offset), func(nullptr)
		{
		}
		Binder(BinderType type, BinderFunc func, unsigned offset)
		    : offset(offset), type(type), c_offset_or_name(0), func(func)
		{
		}

		unsigned offset;
		BinderType type;
		// For the immediate types the byte offset of the matrix in Context;
		// for RENDER_RESOURCE the id of the resource's name.
		unsigned c_offset_or_name;
		BinderFunc func;
	};

	explicit ObjectVariableBinder(Allocator& allocator);

	// Builds the binders from the shader's reflection.
	void initialize(const Shader* shader);
	// Adds the binding of one automatic variable; kinds past LAST_WORLD add nothing.
	void setup_variable(unsigned kind, unsigned offset);
	// Fills the context's data block for one draw.
	void update(Context& c) const;

	// The offset of "bones" or "last_bones" in the data block, ~0 without.
	unsigned variable(Variable v) const { return _variables[v]; }
	unsigned n_binders() const { return _binders.size(); }
	const Binder& binder(unsigned i) const { return _binders[i]; }

	static void set_world_view(Context& c, unsigned offset);
	static void set_inv_world_view(Context& c, unsigned offset);
	static void set_view_proj(Context& c, unsigned offset);
	static void set_inv_view_proj(Context& c, unsigned offset);
	static void set_world_view_proj(Context& c, unsigned offset);
	static void set_bounding_volume(Context& c, unsigned offset);
	static void set_lights(Context& c, unsigned offset);

	// The shader's other variables, by name; names it lacks are ignored. A value
	// longer than the variable is cut to its size, and a component past its
	// end is not written.
	void set_scalar(ShaderResources& r, IdString32 name, float v) const;
	void set_component(ShaderResources& r, IdString32 name, unsigned i, float v) const;
	void set_vector2(ShaderResources& r, IdString32 name, const Vector2& v) const;
	void set_vector3(ShaderResources& r, IdString32 name, const Vector3& v) const;
	void set_vector4(ShaderResources& r, IdString32 name, const Vector4& v) const;
	void set_matrix4x4(ShaderResources& r, IdString32 name, const Matrix4x4& m) const;
	void set_matrix4x4_array(ShaderResources& r, IdString32 name, const Vector<Matrix4x4>& matrices) const;
	bool get_vector3(const ShaderResources& r, IdString32 name, Vector3* out) const;
	// The variable's bytes and element count; null when the shader lacks it.
	void* raw_data(ShaderResources& r, IdString32 name, unsigned* elements) const;
	// The variable of the shader's own constant buffers of that name (its
	// offset in the data block), null when the shader lacks it.
	const ShaderVariable* custom_variable(IdString32 name) const;

private:
	void write(ShaderResources& r, IdString32 name, const void* value, unsigned bytes) const;

	Vector<Binder> _binders;
	FixedVector<unsigned, N_VARIABLES> _variables;
	SortMap<IdString32, unsigned> _binder_lut;
	SortMap<IdString32, ShaderVariable> _custom_variables;
	shader_pass_branching::Flags _forward_light_flag;
};

}  // namespace shader_helper

}  // namespace kelvaron
