#pragma once
// The records a compiled shader and a shader template arrive in: the shader's
// reflection of its inputs (constant buffers with typed variables, and
// resource slots laid out in one data block), its passes, and the template's
// per-context list of permutations with their conditions.

#include "engine/renderer/render_sorting.h"
#include "engine/renderer/resources/shader_constant_buffer.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

namespace kelvaron {

class InputArchive;

struct ShaderVariable {
	enum Class : unsigned {
		SCALAR = 0,
		VECTOR2 = 1,
		VECTOR3 = 2,
		VECTOR4 = 3,
		MATRIX4X4 = 4,
		SCALAR_ARRAY = 5,
		VECTOR2_ARRAY = 6,
		VECTOR3_ARRAY = 7,
		VECTOR4_ARRAY = 8,
		MATRIX4X4_ARRAY = 9,
		UNKNOWN_CLASS = 10,
		NUM_CLASSES = 10,
	};

	// Bytes of one element; 0 for UNKNOWN_CLASS and anything past it.
	static unsigned size_in_bytes(Class klass);
	// Bytes of the whole variable: an element count of 0 counts as 1.
	uint64_t total_bytes() const { return uint64_t(size_in_bytes(klass)) * (elements ? elements : 1); }

	void serialize(InputArchive& a);

	Class klass = UNKNOWN_CLASS;
	unsigned elements = 0;
	IdString32 name;
	unsigned offset = 0;  // inside the constant buffer
};

struct ShaderConstantBufferReflection {
	explicit ShaderConstantBufferReflection(Allocator& a) : variables(a) {}

	void serialize(InputArchive& a);

	Vector<ShaderVariable> variables;
	unsigned size = 0;    // bytes of the buffer
	unsigned offset = 0;  // where its bytes start in a data block
};

struct ShaderResource {
	enum Type : unsigned {
		CONSTANT_BUFFER = 0,
		GLOBAL_CONSTANT_BUFFER = 1,
		TEXTURE = 2,
		STRUCTURED_BUFFER = 3,
		RW_STRUCTURED_BUFFER = 4,
		UNKNOWN = 5,
	};

	bool is_constant_buffer() const { return type == CONSTANT_BUFFER || type == GLOBAL_CONSTANT_BUFFER; }
	void serialize(InputArchive& a);

	IdString32 name;
	Type type = UNKNOWN;
	unsigned offset = 0;  // of the slot in the data block
};

struct ShaderResourceReflection {
	explicit ShaderResourceReflection(Allocator& a) : resources(a) {}

	void serialize(InputArchive& a);

	Vector<ShaderResource> resources;
	unsigned size = 0;  // bytes of a whole data block
};

struct ShaderData {
	enum PassesSortMode : unsigned { IMMEDIATE = 0, DEFERRED = 1 };

	struct Pass {
		void serialize(InputArchive& a);

		IdString32 layer;
		IdString32 branch_key;  // a shader pass flag name, or empty
		bool instanced = false;
		// Indexed by layer configuration and written when sort keys are
		// computed; a sort key of 0 means the pass has no layer there, a branch
		// mask of 0 that it is always drawn.
		shader_pass_branching::Flags shader_pass_branch_key[render_sorting::MAX_LAYER_CONFIGURATIONS] = {};
		render_sorting::DepthSort depth_sort[render_sorting::MAX_LAYER_CONFIGURATIONS] = {};
		render_sorting::SortKey sort_keys[render_sorting::MAX_LAYER_CONFIGURATIONS] = {};
	};

	explicit ShaderData(Allocator& a)
	    : resource_reflection(a), cbuffer_reflections(a), cbuffer_templates(a), device_data(nullptr), passes(a),
	      passes_sort_mode(IMMEDIATE)
	{
	}

	// Reads the record, then checks every extent of its reflection: a record
	// whose slots, buffers or variables lie outside its data block, or that
	// names classes or types this runtime does not know, is reported and
	// keeps no reflection at all (no slots, no buffers, an empty block).
	void serialize(InputArchive& a);

	IdString32 name;
	ShaderResourceReflection resource_reflection;
	// One per CONSTANT_BUFFER or GLOBAL_CONSTANT_BUFFER resource, in order:
	// constant buffer k is the k-th such resource.
	Vector<ShaderConstantBufferReflection> cbuffer_reflections;
	// Parallel to the reflections; the shader manager keeps the shared buffers
	// of global constant buffers here. Not read from data.
	Vector<ShaderConstantBuffer> cbuffer_templates;
	void* device_data;  // the back end's compiled program; not read from data
	Vector<Pass> passes;
	unsigned passes_sort_mode;
};

// One data block seen through the reflection of the shader it belongs to; it
// owns neither.
struct ShaderResources {
	const ShaderResourceReflection* resource_reflection = nullptr;
	void* data = nullptr;
	unsigned n_cbuffers = 0;
	const ShaderConstantBufferReflection* cbuffer_reflection = nullptr;
};

struct ShaderTemplateData {
	struct Shader {
		explicit Shader(Allocator& a) : condition_expression(a) {}
		void serialize(InputArchive& a);

		IdString32 name;                   // of a ShaderData
		DynamicString condition_expression;  // empty: always
	};
	struct Context {
		explicit Context(Allocator& a) : shaders(a) {}
		void serialize(InputArchive& a);

		IdString32 name;  // the shader context, such as "default"
		Vector<Shader> shaders;
	};

	explicit ShaderTemplateData(Allocator& a) : contexts(a) {}
	void serialize(InputArchive& a);

	IdString32 name;
	Vector<Context> contexts;
};

namespace shader_data {

// What is wrong with a shader's reflection, or null when every slot, buffer
// and variable lies inside its block (and every global buffer's variables
// inside that buffer) and every class and type is known.
const char* check_reflection(const ShaderData& data);

// Sets up the constant-buffer slots of a block: local ones get their offset
// and size, global ones (when `globals` is given) a copy of globals[k].
void initialize_constant_buffers(ShaderResources* r, const ShaderConstantBuffer* globals);

}  // namespace shader_data

}  // namespace kelvaron
