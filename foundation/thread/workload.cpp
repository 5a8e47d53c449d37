#include "foundation/thread/workload.h"

namespace kelvaron {

void set_stream(Workload& workload, unsigned uid, const StreamRaw& stream, Workload::DataType type)
{
	if (uid >= workload.num_streams)
		workload.num_streams = uid + 1;
	KV_ASSERT(workload.num_streams <= Workload::MAX_STREAMS, "");
	if (uid >= Workload::MAX_STREAMS)
		return;
	workload.streams[uid].stream = stream;
	workload.streams[uid].type = type;
}

unsigned chunk_size(unsigned count, const SliceSettings& s)
{
	uint64_t per = 0;
	if (s.max_number_of_chunks != 0)
		per = (static_cast<uint64_t>(count) + s.max_number_of_chunks - 1) / s.max_number_of_chunks;
	uint64_t size = per > s.min_chunk_size ? per : s.min_chunk_size;
	if (size > count)
		size = count;
	// Settings without a minimum and without a chunk limit would give chunks of
	// no items, and so endless chunks; an alignment of 0 would divide by zero.
	if (size == 0 && count > 0)
		size = 1;
	uint64_t alignment = s.chunk_size_alignment ? s.chunk_size_alignment : 1;
	// Most settings align to single items: no division for them.
	uint64_t aligned = alignment == 1 ? size : (size + alignment - 1) - (size + alignment - 1) % alignment;
	// Aligning up to 2^32 or beyond would wrap to a chunk of no items, and a
	// division by it; a chunk that large covers every item anyway.
	return aligned > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(aligned);
}

unsigned num_chunks(unsigned count, const SliceSettings& s)
{
	if (count == 0)
		return 0;
	unsigned size = chunk_size(count, s);
	return count / size + (count % size != 0 ? 1 : 0);
}

Workload slice_workload(const Workload& workload, unsigned chunk_index, unsigned offset, unsigned count)
{
	Workload w = workload;
	unsigned n = w.num_streams < Workload::MAX_STREAMS ? w.num_streams : Workload::MAX_STREAMS;
	for (unsigned i = 0; i < n; ++i) {
		Workload::StreamData& s = w.streams[i];
		size_t index = s.type == Workload::PER_CHUNK_CONSTANTS ? chunk_index : offset;
		s.stream.data += static_cast<size_t>(s.stream.stride) * index;
	}
	w.offset = offset;
	w.count = count;
	return w;
}

Workload slice(const Workload& workload, const SliceSettings& s, unsigned chunk_index)
{
	unsigned size = chunk_size(workload.count, s);
	uint64_t start = static_cast<uint64_t>(size) * chunk_index;
	unsigned offset = start < workload.count ? static_cast<unsigned>(start) : workload.count;
	unsigned remaining = workload.count - offset;
	unsigned count = size < remaining ? size : remaining;
	return slice_workload(workload, chunk_index, offset, count);
}

SliceSettings slice_settings(unsigned max_number_of_chunks, unsigned min_chunk_size, unsigned chunk_size_alignment)
{
	SliceSettings s;
	s.max_number_of_chunks = max_number_of_chunks;
	s.min_chunk_size = min_chunk_size;
	s.chunk_size_alignment = chunk_size_alignment;
	return s;
}

SliceSettings default_slice_settings() { return slice_settings(20, 10, 1); }

}  // namespace kelvaron
