#pragma once
// What draws record with: per shader context, the shader permutation that
// applies and the data block of the object being drawn. Binding templates to
// shaders comes with the shader system.

namespace kelvaron {

class Shader;
struct ShaderResources;

class ShaderTemplate {
public:
	// Both null in a context where no permutation applies.
	struct Context {
		Shader* shader = nullptr;
		ShaderResources* resources = nullptr;
	};
};

}  // namespace kelvaron
