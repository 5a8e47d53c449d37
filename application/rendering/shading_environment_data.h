#pragma once
// The "shading_environment" resource: typed variables at fixed offsets, named
// settings holding a value and a blend weight for each, and the rules that
// copy variables into materials or expose them to every shader.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;
class ResourceManager;

namespace shading_environment {

// The reflection record of one variable.
struct Variable {
	// The first ten match the shader constant classes, which the render side relies on.
	enum Class : unsigned {
		SCALAR = 0,
		VECTOR2,
		VECTOR3,
		VECTOR4,
		MATRIX4X4,
		SCALAR_ARRAY,
		VECTOR2_ARRAY,
		VECTOR3_ARRAY,
		VECTOR4_ARRAY,
		MATRIX4X4_ARRAY,
		TEXTURE,
		UNKNOWN_CLASS,
		NUM_CLASSES = UNKNOWN_CLASS
	};
	// Bytes of one element, by class; elements are packed without padding.
	static const unsigned size_in_bytes[NUM_CLASSES];

	Variable() : klass(UNKNOWN_CLASS), elements(0), offset(0) {}

	Class klass;
	unsigned elements;
	IdString32 name;
	unsigned offset;
};

// Bytes of all of a variable's elements; 0 for a class without a size.
unsigned variable_size(const Variable& v);

// The value of one element of a TEXTURE variable.
struct TextureResource {
	static constexpr unsigned NO_HANDLE = 0xFFFFFFFFu;
	IdString64 resource;  // empty: no texture
	unsigned handle;
	unsigned padding;
};
static_assert(sizeof(TextureResource) == 16, "a texture element is 16 bytes in the data");

using VariableReflection = Vector<Variable>;

}  // namespace shading_environment

struct ShadingEnvironmentData {
	static constexpr unsigned VERSION = 8;

	struct Setting {
		explicit Setting(Allocator& a) : variable_data(a), variable_weights(a) {}
		Array<char> variable_data;
		Array<float> variable_weights;  // one per variable; 0 leaves the variable alone
	};
	struct MaterialWriter {
		IdString32 material;
		IdString32 dest_variable;
		unsigned src_variable;
	};
	struct GlobalVariableExposure {
		unsigned src_variable;
		unsigned dst_variable;  // among the exposures of its kind: constants or textures
		shading_environment::Variable::Class klass;
		IdString32 name;
	};
	using Settings = SortMap<IdString32, Setting>;

	explicit ShadingEnvironmentData(Allocator& a);

	// Reads the resource. Data the rest of the system could not use safely
	// (a variable outside a setting, a weight missing, an index out of range,
	// no "default" setting) is reported and refused: the data is then empty
	// but for an empty "default" setting.
	void serialize(InputArchive& a);
	// Gives the first element of every TEXTURE variable of every setting the
	// render handle of its texture.
	void resource_lookup(ResourceManager& rm);

	IdString64 material;
	shading_environment::VariableReflection variable_reflection;
	Settings settings;
	Vector<MaterialWriter> material_writers;
	Vector<GlobalVariableExposure> global_variable_exposures;
	IdString32 editor_setting;  // set only by the live editor

private:
	void clear_to_empty_default();
};

namespace shading_environment_data {
// The name of the setting every blend starts from.
IdString32 default_setting();
// What is wrong with data that claims to be complete, or null.
const char* check(const ShadingEnvironmentData& data);
}  // namespace shading_environment_data

namespace shading_environment_resource {
void* load(void* user, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user, void* data, Allocator& allocator, RenderResourceContext* rrc);
void resource_lookup(void* user, void* data, ResourceManager& rm);
}  // namespace shading_environment_resource

}  // namespace kelvaron
