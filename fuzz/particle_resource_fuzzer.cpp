// "particles" resources from outside: the input is either the effect itself or
// the makings of a well-formed one with some of its bytes then overwritten, so
// that the checks past the header and the cloud records are reached too.
// Whatever loads is played for a few frames, with emissions into every cloud,
// as an instance in a particle world would.

#include "application/particle/particle_collision.h"
#include "application/particle/particle_system.h"
#include "application/particle/particle_system_events.h"
#include "application/particle/particle_system_resource.h"
#include "foundation/collection/stream.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/particle_effect_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<uint8_t> made_from(fuzz::ByteChoices& in)
{
	datagen::ParticleEffectDesc e;
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		e.variables.push_back({"v" + std::to_string(i), {1.0f, 2.0f, 3.0f}});
	for (uint32_t i = 0, n = in.next(3); i < n; ++i) {
		datagen::ParticleCloudDesc c;
		c.capacity = in.next(64);
		c.channels = {{"position", 16}, {"velocity", 16}, {"age", 4}, {"life", 4}};
		c.position_channel = "position";
		const auto l = c.layout();
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			c.initializers.push_back(datagen::particle_operator(in.next(18), {l["age"], l["life"], 4u, 0u, 0u, 0u, 0u}));
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			c.simulators.push_back(datagen::particle_operator(in.next(27), datagen::ParticleWords(in.next(30), l["velocity"])));
		if (in.next(2))
			c.visualizers.push_back(datagen::billboard_visualizer({{0, 2}}));
		e.clouds.push_back(c);
	}
	return datagen::particle_effect(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_record_reader_once();
	Allocator& a = memory_globals::default_allocator();
	std::vector<uint8_t> bytes = fuzz::resource_bytes(data, size, made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* r = static_cast<ParticleSystemResource*>(particle_system_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	uint64_t sum = 0;
	{
		EventStream external(a);
		CriticalSection cs;
		CollisionCache cache;
		ParticleSystem s(a, *r, matrix4x4_identity(), 1, external, cs, cache, IdString64("fuzz"));
		Array<char> emits(a);
		for (unsigned c = 0; c < s.num_clouds(); ++c) {
			stream::pack(emits, static_cast<unsigned>(EMIT_EVENT));
			stream::pack(emits, EmitEvent(c, {0, 0, 0}, {0, 0, 1}, 3));
		}
		for (int frame = 0; frame < 3; ++frame) {
			s.handle_events(emits);
			s.update(0.1f);
			sum += s.num_particles();
		}
		external.reset();
	}
	particle_system_resource::destroy(nullptr, r, a, nullptr);
	return sum == UINT64_MAX;
}
