// "vector_field" programs from outside: the input is the resource itself, or
// one of our writer's programs with some of its bytes overwritten. What the
// load accepts runs as an effect of a field over a few points, alone and
// merged with a second effect, with the engine's assertions reporting and
// returning.

#include "engine/vector_field/vector_field_resource.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/vector_field_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (done)
		return;
	fuzz::init_once();
	fuzz::reports_return();
	error_internal::set_console_wait_time(0.0f);
	done = true;
}

const char* const PROGRAMS[] = {
    "add r1, r1, (1, 2, 3, 0); end",
    "multiply r2, $time(0, 0, 0, 0), r0; add r1, r1, r2; normalize r3, r2; add r1, r1, r3; end",
    "sine r2, r0; cross r3, r2, $time(0, 0, 1, 0); select_gt_0 r1, r3, r2; rnd r4; add r1, r1, r4; end",
};

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	const unsigned which = in.next(3);
	return datagen::vector_field_program(PROGRAMS[which], 2 + in.next(63));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& al = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::resource_bytes(data, size, &made_from);
	SharedPtr<InputBuffer> buffer(al.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), al);
	InputArchive archive(buffer);
	void* program = vector_field_resource::load(nullptr, IdString64("fuzz"), archive, al, nullptr);
	if (!program)
		return 0;
	const auto* resource = static_cast<const VectorLanguageResource*>(program);
	VectorField* field = vector_field::make(al);
	vector_field::EffectConfig effect;
	effect.resource = resource;
	effect.resource_length = vector_field_resource::size(*resource);
	vector_field::add(*field, effect);
	const datagen::Bytes second = datagen::constant_vector_field(1, 0, 0);
	effect.resource = reinterpret_cast<const VectorLanguageResource*>(second.data());
	effect.resource_length = static_cast<unsigned>(second.size());
	Vector4I where[3] = {vector4i(0, 0, 0, 0), vector4i(1, -2, 3, 0), vector4i(-1e30f, 5, 0, 0)};
	Vector4I result[3];
	for (int round = 0; round < 2; ++round) {
		vector_field::evaluate(*field, vector4i(-1e30f, -2, 0, 0), vector4i(1, 5, 3, 0), 3, where, result);
		vector_field::update(*field, 0.5f);
		vector_field::add(*field, effect);
	}
	vector_field::destroy(al, field);
	vector_field_resource::destroy(nullptr, program, al, nullptr);
	return 0;
}
