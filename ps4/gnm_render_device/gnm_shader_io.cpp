#include "ps4/gnm_render_device/gnm_shader_io.h"

#include "engine/renderer/resources/shader_data.h"

namespace kelvaron {

void gnm_resources::initialize_shader(GNMShader* shader, const ShaderData& sd, Allocator&)
{
	shader->sort_mode = sd.passes_sort_mode;
}

void gnm_resources::delete_shader(GNMShader*, Allocator&) {}

}  // namespace kelvaron
