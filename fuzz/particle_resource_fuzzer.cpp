// "particles" resources from outside: the input is either the effect itself or
// the makings of a well-formed one with some of its bytes then overwritten, so
// that the checks past the header and the cloud records are reached too.
// Whatever loads is played for a few frames, with emissions into every cloud,
// as an instance in a particle world would, and every frame its visualizers'
// vertex writers fill their records: the billboards' (sorted where they ask),
// the meshes' instances and the lights.

#include "application/particle/light_visualizer.h"
#include "application/particle/collision.h"
#include "application/particle/particle_system.h"
#include "application/particle/particle_system_events.h"
#include "application/particle/particle_system_resource.h"
#include "foundation/collection/stream.h"
#include "foundation/io/input_archive.h"
#include "engine/scene/render_light.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/temp_allocator.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/particle_effect_writer.h"
#include "tools/vmasm/vector_assembler.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

// Builds an effect of up to two variables and two clouds. The structure is well formed, while
// operator kinds, word counts and offsets come from the choices, so that a loader gets past the
// outer records and has to judge the operators themselves.
std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	datagen::ParticleEffectDesc e;
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		e.variables.push_back({"v" + std::to_string(i), {1.0f, 2.0f, 3.0f}});
	for (uint32_t i = 0, n = in.next(3); i < n; ++i) {
		datagen::ParticleCloudDesc c;
		// 0 to 63: a cloud without room for a single particle is among the cases, and it is
		// emitted into like the others.
		c.capacity = in.next(64);
		c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
		c.position_channel = "position";
		const auto l = c.layout();
		// The first two words are real offsets and the rest small numbers, the same for all 18
		// kinds, so a kind may find a word that means nothing to it.
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			c.initializers.push_back(datagen::particle_operator(in.next(18), {l["age"], l["life"], 4u, 0u, 0u, 0u, 0u}));
		// In parentheses these are a count and a value: 0 to 29 words, each the velocity offset.
		// An operator can thus get fewer words than it reads, or more. Braces would make a list of
		// two words instead.
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			c.simulators.push_back(datagen::particle_operator(in.next(27), datagen::ParticleWords(in.next(30), l["velocity"])));
		// Records of a centre, a size and a colour, and writers of any kind
		// whose fields are small numbers: offsets in and out of the layout.
		const std::vector<datagen::VertexChannelRecord> channels = {{0, 2}, {4, 1, 7}, {5, 4}, {2, 2}};
		std::vector<datagen::Bytes> writers;
		for (uint32_t k = 0, m = in.next(4); k < m; ++k) {
			// Every writer gets 65 words from 0 to 47, whatever its kind needs, while the sizes of
			// the four channels add up to 40. This costs 65 choices a writer, so three writers use
			// up 195 of them.
			datagen::ParticleWords fields;
			for (uint32_t f = 0; f < 65; ++f)
				fields.push_back(in.next(48));
			writers.push_back(datagen::particle_operator(in.next(17), fields));
		}
		// A draw of 0 leaves the cloud without a visualizer: it is simulated but gives no records.
		// The writers made above are then unused, though their choices are spent.
		switch (in.next(4)) {
		case 1: c.visualizers.push_back(datagen::billboard_visualizer(channels, 0, in.next(2) != 0, writers, in.next(32))); break;
		case 2: c.visualizers.push_back(datagen::light_visualizer(channels, writers, {}, in.next(32))); break;
		case 3: c.visualizers.push_back(datagen::mesh_visualizer("u", "m", "mat", channels, writers, in.next(32))); break;
		default: break;
		}
		e.clouds.push_back(c);
	}
	return datagen::particle_effect(e);
}

// A playing effect: emitters, integrators, spawning into a second cloud, a
// vector program and every visualizer.
std::vector<uint8_t> playing_effect()
{
	datagen::ParticleEffectDesc e;
	e.variables = {{"wind", {1.0f, 0.0f, 0.0f}}};
	datagen::ParticleCloudDesc c;
	c.capacity = 32;
	c.channels = {{"position", 16}, {"velocity", 16}, {"last", 16}, {"age", 4}, {"life", 4}, {"spawn", 4}};
	c.position_channel = "position";
	// Operators know channels by offset, not by name. Looking each one up here keeps the words
	// below right when a channel is added or resized, provided the list above is complete first.
	const auto l = c.layout();
	// One program serves twice, as initializer 17 and as simulator 26, both times over position
	// and velocity.
	const std::vector<char> program = kelvaron::vmasm::vector_resource(
	    kelvaron::vmasm::vector_program("add r1, r1, $dt(0,0,0,0); copy r0, $tm_t(0,0,0,0); end"), 1, 2);
	c.initializers = {datagen::particle_operator(15, {l["life"], 0.5f}), datagen::particle_operator(6, {l["velocity"]}),
	                  datagen::particle_vector_program(17, {l["position"], l["velocity"]}, program)};
	// The curve has no record of its own: its words lie inline, between the two leading floats and
	// the closing zero, and so the list is put together word by word.
	datagen::ParticleWords rate = {10.0f, 50.0f};
	for (const auto& w : datagen::particle_flat_curve(1.0f))
		rate.push_back(w);
	rate.push_back(0u);
	c.simulators = {datagen::particle_operator(0, {l["age"], l["life"]}),
	                datagen::particle_operator(1, {l["position"], l["velocity"]}),
	                datagen::particle_operator(7, {l["position"], l["spawn"], 20.0f, 1u, l["velocity"], 0.5f}),
	                datagen::particle_operator(8, {l["position"], l["last"], 4.0f, 1u, l["velocity"], 0.5f}),
	                datagen::particle_operator(11, rate), datagen::particle_operator(15, {l["position"], l["last"]}),
	                datagen::particle_operator(24, {l["position"], l["velocity"], 7u}),
	                datagen::particle_vector_program(26, {l["position"], l["velocity"]}, program)};
	// The billboard's writer 4 and the light's writer 14 share these words because both records
	// keep the colour at byte 12, behind the position written at 0. Moving it in one record means
	// giving that one its own words.
	const datagen::ParticleWords color =
	    datagen::particle_color_fields(l["age"], l["life"], datagen::particle_flat_curve(1.0f),
	                                   datagen::particle_vector3_curve({{255, 128, 0}}), 12u, datagen::PARTICLE_NONE);
	c.visualizers = {
	    datagen::billboard_visualizer({{0, 2}, {5, 4}}, 0, true,
	                                  {datagen::particle_operator(0, {l["position"], 0u}), datagen::particle_operator(4, color),
	                                   datagen::particle_operator(9, {12u, datagen::PARTICLE_NONE})}),
	    datagen::light_visualizer({{0, 2}, {5, 3}}, {datagen::particle_operator(0, {l["position"], 0u}),
	                                                 datagen::particle_operator(14, color)}),
	    datagen::mesh_visualizer("u", "m", "mat", {{0, 2}, {2, 2}, {3, 2}},
	                             {datagen::particle_operator(0, {l["position"], 0u}),
	                              datagen::particle_operator(11, {l["velocity"], 12u, 24u, 0.01f, 0u, 12u})},
	                             24)};
	// Copied only once c is complete, so the trail has the same channels, initializers and
	// visualizers. It keeps operator 0 alone as simulator: with 7 and 8 it would go on spawning
	// too. It must stay second in e.clouds, at the index 1 that those two operators name.
	datagen::ParticleCloudDesc trail = c;
	trail.simulators = {datagen::particle_operator(0, {l["age"], l["life"]})};
	e.clouds = {c, trail};
	return datagen::particle_effect(e);
}

// What the visualizers make of the particles, without a device to draw on.
void draw_records(ParticleSystem& s, Allocator& a)
{
	const Matrix4x4 camera = matrix4x4_identity();
	for (unsigned i = 0; i < s.num_billboards(); ++i) {
		BillboardVisualizer& b = s.billboard(i);
		Array<char> buffer(a);
		// One stride for each particle to be drawn and nothing spare: a stride of 16 and 32
		// particles ask for 512 bytes. A writer that puts a field past its record's end leaves
		// this size at the last particle. With nothing to draw the size is 0.
		buffer.resize(b.resource().stride * b.cloud().draw_n);
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		unsigned n = 0;
		b.write_records(buffer.begin(), 0.5f, camera, ta, n);
	}
	for (unsigned i = 0; i < s.num_meshes(); ++i) {
		MeshVisualizer& m = s.mesh(i);
		// The update comes before the transforms, with the same time and camera as the billboards
		// get. The loop stays below draw_n, so an empty cloud asks for no transform.
		m.update(0.5f, camera);
		for (unsigned k = 0; k < m.cloud().draw_n; ++k)
			m.instance_transform(k);
	}
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
	fuzz::init_once();
	std::vector<uint8_t> made = {'M', 0, 2, 0, 2, 0, 20, 0, 3, 0, 1, 0, 11, 0, 2, 0, 0, 0, 5, 0, 1};
	// One seed for each kind of input, a whole effect and a list of choices, so that the corpus
	// starts with both.
	fuzz::write_seeds(*argc, *argv, {playing_effect(), made});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	// The input buffer is given a pointer into these bytes. Declared before it, they are destroyed
	// after it.
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<ParticleSystemResource*>(particle_system_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	uint64_t sum = 0;
	{
		// The block ends the particle system before the resource it was given by reference is
		// destroyed. Inside it, the stream, the lock, the cache and the mesh database are declared
		// ahead of the system, so they outlive it.
		EventStream external(a);
		CriticalSection cs;
		CollisionCache cache(a);
		RenderMeshDatabase meshes(a);
		ParticleSystem s(a, *r, matrix4x4_identity(), 1, nullptr, nullptr, nullptr, external, cs, meshes, cache,
		                 IdString64("fuzz"));
		Array<char> emits(a);
		for (unsigned c = 0; c < s.num_clouds(); ++c) {
			// Each event is its type followed by its payload, and the reader needs them in that
			// order. One event is packed for every cloud; an effect without clouds leaves the
			// stream empty.
			stream::pack(emits, static_cast<unsigned>(EMIT_EVENT));
			stream::pack(emits, EmitEvent(c, {0, 0, 0}, {0, 0, 1}, 3));
		}
		Vector<RenderLight> lights(a);
		for (int frame = 0; frame < 3; ++frame) {
			// The same emissions are handed in on every frame, so later ones meet clouds that
			// already hold particles and may be full. Drawing follows the update, so the records
			// are made from this frame's particles.
			s.handle_events(emits);
			s.update(0.1f);
			sum += s.num_particles();
			draw_records(s, a);
			// Cleared so that the size added below counts this frame's lights and not those of
			// earlier frames.
			lights.clear();
			s.write_lights(lights);
			sum += lights.size();
		}
		external.reset();
	}
	particle_system_resource::destroy(nullptr, r, a, nullptr);
	// Comparing the sum keeps the counts in use. Three frames of them come nowhere near
	// UINT64_MAX, so the result is 0.
	return sum == UINT64_MAX;
}
