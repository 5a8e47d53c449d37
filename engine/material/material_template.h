#pragma once
// One material as a "material" resource stores it: the textures bound by
// channel name, named context pairs other systems query, the shader template
// and the shader resource it needs, and the constant variables with their
// default values.

#include "engine/renderer/resources/shader_data.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class InputArchive;

struct MaterialTemplate {
	struct TextureChannel {
		void serialize(InputArchive& a);

		IdString32 channel;  // the shader's texture slot
		IdString64 name;     // a "texture" resource
	};
	struct MaterialContext {
		void serialize(InputArchive& a);

		IdString32 context;
		IdString32 material;
	};

	explicit MaterialTemplate(Allocator& a);

	// Reads shader, shader resource, textures, contexts, variables and their
	// default bytes.
	void serialize(InputArchive& a);
	bool has_shader_resource() const { return shader_resource.nonempty(); }

	Vector<TextureChannel> textures;
	Vector<MaterialContext> material_contexts;
	IdString32 shader;
	IdString64 shader_resource;  // empty for none
	Vector<ShaderVariable> variable_reflection;
	Vector<unsigned char> variable_data;  // a variable's value starts at its offset
};

namespace material_template {

// Writes min(count, floats of one value of the variable's class) floats of
// new defaults at the variable's offset; arrays get their first element only.
// A name the template does not list changes nothing.
void set_value(MaterialTemplate& t, IdString32 variable, const float* values, unsigned count);
// Null when every variable has a known class and one value of it lies within
// the default bytes, else what is wrong.
const char* check(const MaterialTemplate& t);

}  // namespace material_template

}  // namespace kelvaron
