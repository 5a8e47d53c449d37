#version 450
// A spot light's proxy: a pyramid with its apex at the light and its square
// base one unit along the light's axis (+y), corners at (+-1, 1, +-1), grown
// so that it holds the light's cone: the base's half width becomes the tangent
// of the cone's half angle (light_proxy_scale.x) times the range
// (light_proxy_scale.y), which is also the pyramid's length. Placed by the
// light's world matrix and seen through the view's camera; the engine's
// matrices act on row vectors and arrive transposed.
layout(location = 0) in vec3 position;
layout(set = 0, binding = 0) uniform Light {
	mat4 world;
	mat4 view_proj;
	vec3 light_position;
	float light_padding_0;
	vec3 light_color;
	float light_padding_1;
	vec3 light_falloff;
	float light_padding_2;
	vec3 light_proxy_scale;
};
void main()
{
	float half_angle = min(light_proxy_scale.x, 1.5);
	float half_width = tan(half_angle) * light_proxy_scale.y;
	vec3 local = vec3(position.x * half_width, position.y * light_proxy_scale.y, position.z * half_width);
	gl_Position = vec4(local, 1.0) * world * view_proj;
}
