#include "tools/datagen/sample_effect.h"

#include "tools/datagen/material_records.h"
#include "tools/datagen/mesh_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/shader_library_writer.h"

#include <string>

namespace datagen {

namespace sample_effect_internal {

// Longer than any run of the sample: the effect plays until its world goes.
constexpr float LIFE = 1000.0f;

// Bursts of (time, particles) as the burst emitter reads them: the first one
// fires on the first update, the other nine never.
ParticleWords one_burst(unsigned particles)
{
	ParticleWords w;
	for (int i = 0; i < 10; ++i) {
		w.push_back(i == 0 ? -1.0f : 1e30f);
		w.push_back(i == 0 ? static_cast<int>(particles) : 0);
	}
	w.push_back(0u);
	return w;
}

}  // namespace sample_effect_internal

using namespace sample_effect_internal;

ParticleEffectDesc sample_effect(unsigned particles)
{
	ParticleCloudDesc c;
	c.capacity = particles;
	c.channels = {{"position", 16}, {"age", 4}, {"life", 4}};
	c.position_channel = "position";
	const ParticleLayout l = c.layout();
	const float s = SAMPLE_EFFECT_SPREAD;
	// Initializer 15 sets a float channel, 4 draws a position in a box of the
	// effect's space; simulator 0 ages the particles, 12 bursts.
	c.initializers = {particle_operator(15, {l["life"], LIFE}), particle_operator(15, {l["age"], 0.0f}),
	                  particle_operator(4, {l["position"], -s, 0.0f, -s, s, 0.0f, s})};
	c.simulators = {particle_operator(0, {l["age"], l["life"]}),
	                particle_operator(12, one_burst(particles))};
	const ParticleWords color = particle_color_fields(
	    l["age"], l["life"], particle_flat_curve(1.0f),
	    particle_vector3_curve({{float(SAMPLE_EFFECT_COLOR[0]), float(SAMPLE_EFFECT_COLOR[1]),
	                             float(SAMPLE_EFFECT_COLOR[2])}}),
	    20u, PARTICLE_NONE);
	// The records: the centre, the size (texture coordinate set 7) and the
	// colour, written by the position writer (0), two constants (1) and the
	// colour writer (4).
	c.visualizers = {billboard_visualizer(
	    {{VC_POSITION, CT_FLOAT3}, {VC_TEXCOORD, CT_FLOAT2, 7}, {VC_COLOR, CT_UBYTE4}}, 0, false,
	    {particle_operator(0, {l["position"], 0u}), particle_operator(1, {SAMPLE_EFFECT_BILLBOARD_SIZE, 12u, 0u}),
	     particle_operator(1, {SAMPLE_EFFECT_BILLBOARD_SIZE, 12u, 1u}), particle_operator(4, color)})};
	ParticleEffectDesc e;
	e.life_time = LIFE;
	e.clouds = {c};
	return e;
}

std::vector<SourceFile> sample_effect_files()
{
	const Bytes effect = particle_effect(sample_effect());
	const Bytes materials = material_resource({});
	const Bytes library = shader_library(billboard_library(SAMPLE_EFFECT_LAYER));
	return {
	    {std::string(SAMPLE_EFFECT) + ".particles", std::string(effect.begin(), effect.end())},
	    {std::string(SAMPLE_EFFECT) + ".material", std::string(materials.begin(), materials.end())},
	    {std::string(SAMPLE_EFFECT_LIBRARY) + ".shader_library", std::string(library.begin(), library.end())},
	};
}

}  // namespace datagen
