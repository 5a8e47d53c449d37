/*
 * Decodes one record at the cursor, gathers its channel pointers and strides, and runs its program
 * on a copy held in temporary memory. The cursor is moved on before the early return, so the
 * caller's stream stays in step even when the program is skipped.
 */
#include "application/particle/vector_program_run.h"

#include "application/particle/operator_records.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/vector_language.h"

#include <cstring>

namespace kelvaron {
namespace vector_program_run {

void run(const char*& cursor, Particles& particles, unsigned first, unsigned n, const Global* globals,
         unsigned num_globals)
{
	using particle_system_resource::read;
	const char* record = cursor;
	unsigned num_channels = read<unsigned>(record);
	const unsigned program_size = read<unsigned>(record + 68);
	cursor += particle_operator_records::VECTOR_LANGUAGE_RECORD_SIZE + program_size;
	if (num_channels > particle_operator_records::VECTOR_LANGUAGE_MAX_CHANNELS)
		num_channels = particle_operator_records::VECTOR_LANGUAGE_MAX_CHANNELS;
	// Too few bytes to hold the program's header, so num_registers could not be read from them.
	if (program_size < sizeof(VectorLanguageResource))
		return;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	// One element more than the channels, so a record without channels does not ask for zero
	// bytes.
	char** data = static_cast<char**>(ta.allocate(sizeof(char*) * (num_channels + 1), alignof(char*)));
	unsigned* stride = static_cast<unsigned*>(ta.allocate(sizeof(unsigned) * (num_channels + 1), 4));
	for (unsigned i = 0; i < num_channels; ++i) {
		const unsigned channel = read<unsigned>(record + 4 + 4 * i);
		// A channel offset counts bytes per particle: channel 16 with a capacity of 100 starts at
		// byte 1600, and first = 3 adds 48.
		data[i] = particles.data + size_t(channel) * particles.capacity + size_t(first) * 16;
		stride[i] = 16;
	}
	constexpr unsigned SCRATCH_BYTES = 16384;
	char* scratch = static_cast<char*>(ta.allocate(SCRATCH_BYTES, 16));
	auto* program = static_cast<VectorLanguageResource*>(ta.allocate(program_size, 16));
	memcpy(program, record + particle_operator_records::VECTOR_LANGUAGE_RECORD_SIZE, program_size);
	for (unsigned g = 0; g < num_globals; ++g)
		vector_language::patch_global(*program, globals[g].name, globals[g].value);
	const vector_language::Channels channels{num_channels, data, stride};
	vector_language::run(vector_language::bytecode(*program), program->num_registers, n, channels,
	                     {SCRATCH_BYTES, scratch});
}

}  // namespace vector_program_run
}  // namespace kelvaron
