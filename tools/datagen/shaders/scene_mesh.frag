#version 450
// The sample scene's surface: the material's diffuse map lit by the shading
// environment's ambient colour and by each frustum light that reaches the
// point, so that faces turned to a light stand out from faces turned away.
//
// A frustum light is one matrix whose rows are, as the renderer packs them:
// position and type (0 omni, 1 spot); direction and the spot's start
// (1 - cos of half its inner angle); falloff start, inverse fade length,
// exponent and the spot's inverse fade (1 - 1 / (cos outer - cos inner));
// colour times intensity.
const int MAX_LIGHTS = 8;  // the size of "frustum_lights" in the shader's data
layout(set = 0, binding = 64) uniform Object {
	mat4 world_view_proj;
	mat4 world;
	mat4 frustum_lights[MAX_LIGHTS];
	vec3 ambient_color;
	float n_frustum_lights;
};
layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 surface_texcoord;
layout(set = 0, binding = 80) uniform texture2D diffuse_map;
layout(set = 0, binding = 112) uniform sampler diffuse_sampler;
layout(location = 0) out vec4 out_color;

vec3 light_at(mat4 packed, vec3 p, vec3 n)
{
	// The matrix arrives transposed: its rows are the columns here.
	mat4 l = transpose(packed);
	vec3 to_light = l[0].xyz - p;
	float d = length(to_light);
	vec3 dir = to_light / max(d, 1e-5);
	float fade = clamp(1.0 - (d - l[2].x) * l[2].y, 0.0, 1.0);
	// pow(0, 0) is undefined: no light past the falloff's end.
	float falloff = fade > 0.0 ? pow(fade, l[2].z) : 0.0;
	float spot = 1.0;
	if (l[0].w > 0.5) {
		// 1 - cos of the angle off the spot's axis: full inside the inner
		// cone, fading to nothing at the outer one.
		float off_axis = 1.0 - dot(-dir, l[1].xyz);
		spot = clamp(1.0 - (l[1].w - off_axis) * (1.0 - l[2].w), 0.0, 1.0);
	}
	return l[3].xyz * (falloff * spot * max(dot(n, dir), 0.0));
}

void main()
{
	vec3 n = normalize(world_normal);
	vec3 light = ambient_color;
	int count = min(int(n_frustum_lights), MAX_LIGHTS);
	for (int i = 0; i < count; ++i)
		light += light_at(frustum_lights[i], world_position, n);
	vec3 surface = texture(sampler2D(diffuse_map, diffuse_sampler), surface_texcoord).rgb;
	out_color = vec4(surface * light, 1.0);
}
