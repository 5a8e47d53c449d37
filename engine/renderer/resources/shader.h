#pragma once
// A shader as a render resource made from one compiled ShaderData. Default
// values, binders and data blocks come with the shader system.

#include "engine/renderer/resources/render_resource.h"

namespace kelvaron {

class Allocator;
struct ShaderData;

class Shader : public RenderResource {
public:
	Shader(Allocator& allocator, ShaderData& shader_data) : RenderResource(SHADER), _shader_data(&shader_data) {}

	ShaderData& shader_data() const { return *_shader_data; }
	void set_shader_data(ShaderData& shader_data) { _shader_data = &shader_data; }

private:
	ShaderData* _shader_data;
};

}  // namespace kelvaron
