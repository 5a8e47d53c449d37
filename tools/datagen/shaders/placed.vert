#version 450
// Positions from vertex buffer 0, scaled and moved by the vertex shader's
// constant buffer 0 (xy offset, zw scale).
layout(location = 0) in vec3 position;
layout(set = 0, binding = 0) uniform Object {
	vec4 offset_scale;
};
void main()
{
	gl_Position = vec4(position.xy * offset_scale.zw + offset_scale.xy, position.z, 1.0);
}
