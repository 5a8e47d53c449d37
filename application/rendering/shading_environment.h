#pragma once
// A shading environment: the global shading values of a world. It holds the
// current value of every variable of its "shading_environment" resource,
// blends the resource's settings into them, copies chosen values into its own
// clones of the environment's materials and sends them to its render-side half
// as state packages.

#include "application/rendering/shading_environment_variables.h"
#include "engine/renderer/render_object.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

class Material;
class MaterialManager;
class ResourceManager;
class World;

class ShadingEnvironment : public RenderStateObject {
public:
	using SettingWeight = shading_environment::SettingWeight;

	// Package types of the render-side half.
	enum PackageType : unsigned { UPDATE_MATERIALS = 0, UPDATE_GLOBAL_VARIABLE = 1, UPDATE_DATA = 2 };

	// The entries follow at material_offset.
	struct MaterialPackage {
		enum Action : unsigned { ADD = 0, REMOVE = 1 };
		struct Material {
			IdString32 name;
			unsigned material;  // render handle of the clone
		};
		RenderStatePackageHeader header;
		unsigned action;
		unsigned material_offset;
		unsigned n_materials;
	};
	static_assert(sizeof(MaterialPackage) == 20);

	// data_size bytes follow at data_offset.
	struct GlobalVariableUpdate {
		RenderStatePackageHeader header;
		unsigned data_offset;
		unsigned data_size;
		unsigned dst_variable;
		bool shader_constant;
		char padding[3];
	};
	static_assert(sizeof(GlobalVariableUpdate) == 24);

	// A copy of every variable's value follows at data_offset.
	struct UpdateData {
		RenderStatePackageHeader header;
		unsigned data_offset;
		unsigned data_size;
	};
	static_assert(sizeof(UpdateData) == 16);

	explicit ShadingEnvironment(Allocator& a);
	// Deletes what it owns; the render objects are the owner's to release first (shutdown).
	~ShadingEnvironment();
	ShadingEnvironment(const ShadingEnvironment&) = delete;
	ShadingEnvironment& operator=(const ShadingEnvironment&) = delete;

	// (Re)binds to `data` and (re)creates the render side: the environment's
	// render object, clones of the environment's materials with theirs, then
	// the "default" values applied. Null data leaves the environment unbound.
	void setup(const ShadingEnvironmentData* data, World& world);
	// Destroys the render objects of the clones, in name order, then the environment's own.
	void shutdown(World& world);

	// Replaces the clones with clones of every material of `mm`.
	void set_material_manager(const MaterialManager& mm);
	// Names every clone to the render side; nothing without clones.
	void update_materials(MaterialPackage::Action action);
	// Sends the values: the whole data, the material writers' values into the
	// clones, and every exposed variable.
	void apply();
	// Blends the "default" setting alone, then applies.
	void update();
	// Recomputes the values from the settings: see shading_environment::blend.
	void blend(const SettingWeight* weights, unsigned n);

	// An unknown name is ignored; the next apply sends the value.
	void set_scalar(IdString32 name, float v);
	void set_vector2(IdString32 name, const Vector2& v);
	void set_vector3(IdString32 name, const Vector3& v);
	void set_vector4(IdString32 name, const Vector4& v);
	void set_texture_resource(IdString32 name, const char* texture);

	// Read by offset, whatever the class; an unknown name is an assertion and reads zero.
	float get_scalar(IdString32 name) const;
	Vector2 get_vector2(IdString32 name) const;
	Vector3 get_vector3(IdString32 name) const;
	Vector4 get_vector4(IdString32 name) const;
	// 0 / null when the name is unknown.
	unsigned n_array_elements(IdString32 name) const;
	char* raw_shading_environment_variable_data(IdString32 name);

	bool has_setting(IdString32 name) const;
	// The clone of that name; an unknown name is an assertion and gives null.
	Material* material(IdString32 name);
	// The clone of that name, or null: for names from outside, which may name none.
	Material* find_material(IdString32 name);
	// Whether p is one of the clones; p is only compared.
	bool holds_material(const void* p) const
	{
		for (const auto& entry : _materials)
			if (entry.second == p)
				return true;
		return false;
	}
	const ShadingEnvironmentData* se_data() const { return _env_data; }
	const Array<char>& data() const { return _data; }

private:
	void delete_materials();
	// n floats of the variable, zeros past what it holds; false for an unknown name.
	bool read_floats(IdString32 name, float* out, unsigned n) const;
	void read_floats(const shading_environment::Variable& v, float* out, unsigned n) const;

	TraceAllocator _allocator;
	Array<char> _data;
	const ShadingEnvironmentData* _env_data;
	SortMap<IdString32, Material*> _materials;
	ResourceManager* _resource_man;
};

}  // namespace kelvaron
