/*
 * Loads the stored form of an index stream and reverses the byte order of its indices in place,
 * reaching the bytes through one accessor whether they sit in an array or at a raw pointer.
 */
#include "engine/renderer/resources/index_stream.h"

#include "foundation/error/error.h"
#include "foundation/io/input_archive.h"


namespace kelvaron {

void IndexStream::serialize(InputArchive& a)
{
	unsigned v = 0, t = 0, f = 0;
	a & v & t & f & indices;
	validity = static_cast<geometry::Validity>(v);
	stream_type = static_cast<geometry::StreamType>(t);
	format = static_cast<Format>(f);
}

char* IndexStream::data() const
{
	if (stream_type == geometry::RAW)
		return static_cast<char*>(raw_data);
	return index_data ? index_data->begin() : nullptr;
}

void endian_swap_index_data(IndexStream& is)
{
	unsigned size = is.index_size();
	uint64_t bytes = uint64_t(is.indices) * size;
	// Only an array knows its length: 10 INDEX16 indices need 20 bytes, and a shorter array is
	// left unswapped as a whole.
	if (is.stream_type == geometry::ARRAY) {
		unsigned available = is.index_data ? is.index_data->size() : 0;
		KV_ASSERT_TEXT(bytes <= available, "indices * index size <= data size",
		               "Index data of %u bytes is too short for %u indices of %u bytes", available, is.indices, size);
		if (bytes > available)
			return;
	}
	char* p = is.data();
	if (!p)
		return;
	for (unsigned i = 0; i < is.indices; ++i, p += size)
		endian_swap(p, size);
}

}  // namespace kelvaron
