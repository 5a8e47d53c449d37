#pragma once
// A job's data: up to eight streams over a range of items, and how the range is
// cut into chunks that run on the thread pool.

#include "foundation/error/error.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

struct StreamRaw {
	unsigned char* data = nullptr;
	uint32_t stride = 0;
};

struct Workload {
	enum DataType : uint32_t {
		INPUT_STREAM = 0,
		OUTPUT_STREAM = 1,
		INOUT_STREAM = 2,
		INLINE_CONSTANT = 3,
		PER_CHUNK_CONSTANTS = 4
	};
	static constexpr unsigned MAX_STREAMS = 8;

	struct StreamData {
		StreamRaw stream;
		DataType type = INPUT_STREAM;
	};

	StreamData streams[MAX_STREAMS];
	uint32_t num_streams = 0;
	uint32_t count = 0;
	uint32_t offset = 0;
};

// What a kernel sees of one chunk: each stream already advanced to the chunk's
// first element (a per-chunk stream to the chunk's own element), the chunk's item
// count and its offset in the whole job.
class KernelWorkload {
public:
	explicit KernelWorkload(Workload& workload) : _workload(workload) {}

	unsigned count() const { return _workload.count; }
	unsigned offset() const { return _workload.offset; }
	unsigned num_streams() const { return _workload.num_streams; }
	const StreamRaw& stream(unsigned i) const { return _workload.streams[i].stream; }
	template <class T>
	T* data(unsigned i) const
	{
		return reinterpret_cast<T*>(_workload.streams[i].stream.data);
	}
	// An inline constant is stored in the stream's data field itself.
	template <class T>
	T constant(unsigned i) const
	{
		static_assert(sizeof(T) <= 8, "an inline constant holds at most 8 bytes");
		T v;
		memcpy(&v, &_workload.streams[i].stream.data, sizeof(T));
		return v;
	}
	Workload& workload() const { return _workload; }

	// Checked access: the stream must exist and have been declared as the kind
	// it is read as. A failed check hands out null (or a zero constant).
	template <class T>
	const T* input(unsigned uid) const
	{
		return checked<T>(uid, Workload::INPUT_STREAM, "s.type == Workload::INPUT_STREAM");
	}
	template <class T>
	T* output(unsigned uid) const
	{
		return checked<T>(uid, Workload::OUTPUT_STREAM, "s.type == Workload::OUTPUT_STREAM");
	}
	template <class T>
	T* inout(unsigned uid) const
	{
		return checked<T>(uid, Workload::INOUT_STREAM, "s.type == Workload::INOUT_STREAM");
	}
	template <class T>
	T* per_chunk(unsigned uid) const
	{
		return checked<T>(uid, Workload::PER_CHUNK_CONSTANTS, "s.type == Workload::PER_CHUNK_CONSTANTS");
	}
	template <class T>
	T inline_constant(unsigned uid) const
	{
		if (!has_stream(uid, Workload::INLINE_CONSTANT, "s.type == Workload::INLINE_CONSTANT"))
			return T{};
		return constant<T>(uid);
	}

private:
	bool has_stream(unsigned uid, Workload::DataType type, const char* type_check) const
	{
		KV_ASSERT_TEXT(uid < _workload.num_streams && uid < Workload::MAX_STREAMS, "uid < wl.num_streams", "");
		if (uid >= _workload.num_streams || uid >= Workload::MAX_STREAMS)
			return false;
		KV_ASSERT_TEXT(_workload.streams[uid].type == type, type_check, "");
		return _workload.streams[uid].type == type;
	}
	template <class T>
	T* checked(unsigned uid, Workload::DataType type, const char* type_check) const
	{
		return has_stream(uid, type, type_check) ? data<T>(uid) : nullptr;
	}

	Workload& _workload;
};

using Kernel = void (*)(KernelWorkload);

struct SliceSettings {
	uint32_t max_number_of_chunks = 0;
	uint32_t min_chunk_size = 1;
	uint32_t chunk_size_alignment = 1;
};

// Stores stream number uid, raising num_streams to uid + 1 when needed; a uid of
// MAX_STREAMS or more is an assertion and stores nothing.
void set_stream(Workload& workload, unsigned uid, const StreamRaw& stream, Workload::DataType type);

// Items per chunk: at least 1 for a non-empty range, a multiple of the alignment.
unsigned chunk_size(unsigned count, const SliceSettings& slice);
// 0 when count is 0.
unsigned num_chunks(unsigned count, const SliceSettings& slice);
// The workload of chunk chunk_index.
Workload slice(const Workload& workload, const SliceSettings& slice, unsigned chunk_index);
// A copy cut to count items from offset: streams advanced to offset, per-chunk
// streams to element chunk_index.
Workload slice_workload(const Workload& workload, unsigned chunk_index, unsigned offset, unsigned count);
// A max_number_of_chunks of 0 sets no limit.
SliceSettings slice_settings(unsigned max_number_of_chunks, unsigned min_chunk_size, unsigned chunk_size_alignment);
// {20, 10, 1}.
SliceSettings default_slice_settings();

}  // namespace kelvaron
