// Geometry records of compiled data: a vertex stream, an index stream and a
// vertex declaration read in a row, as a mesh geometry holds them, then the
// vertex and index data swapped with what was read, with the engine's
// assertions reporting and returning instead of ending the run.

#include "engine/renderer/resources/index_stream.h"
#include "engine/renderer/resources/vertex_declaration.h"
#include "engine/renderer/resources/vertex_stream.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bytes.h"

#include <cstdint>
#include <cstring>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (!done) {
		fuzz::init_once();
		fuzz::reports_return();
		done = true;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes(data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);

	VertexStream vs;
	IndexStream is;
	VertexDeclaration vd;
	archive & vs & is & vd;

	// The data the records describe, kept small: the swaps must stay inside it
	// whatever the records say.
	Array<char> vertex_bytes(a), index_bytes(a);
	vertex_bytes.resize(static_cast<unsigned>(size % 257));
	index_bytes.resize(static_cast<unsigned>(size % 131));
	vs.stream_type = geometry::ARRAY;
	vs.vertex_data = &vertex_bytes;
	is.stream_type = geometry::ARRAY;
	is.index_data = &index_bytes;
	endian_swap_vertex_data(vs, vd);
	endian_swap_index_data(is);

	volatile unsigned sum = 0;
	for (unsigned c = 0; c < vd.n_channels; ++c)
		sum += geometry::channel_size(vd.channels[c].type) + geometry::channel_elements(vd.channels[c].type);
	if (vd.n_channels > VertexDeclaration::MAX_CHANNELS)
		__builtin_trap();
	return 0;
}
