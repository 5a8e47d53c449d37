#pragma once
// A job: one kernel applied to a range of items described by up to eight data
// streams, optionally waiting for another task before each chunk runs.

#include "foundation/thread/workload.h"

#include <cstdint>

namespace kelvaron {

using TaskId = uint32_t;
constexpr TaskId NO_TASK = 0xFFFFFFFFu;

class Job {
public:
	explicit Job(const char* name) : _kernel(nullptr), _name(name), _dependent_task(NO_TASK) {}

	void set_kernel(Kernel kernel) { _kernel = kernel; }
	// The number of items.
	void set_count(unsigned count) { _workload.count = count; }
	// Every chunk waits for task id before its kernel runs.
	void set_dependent_task(TaskId id) { _dependent_task = id; }

	Workload& workload() { return _workload; }
	const Workload& workload() const { return _workload; }
	Kernel kernel() const { return _kernel; }
	const char* name() const { return _name; }
	TaskId dependent_task() const { return _dependent_task; }

	// The element count of the array setters is not used: the job's item count
	// comes from set_count.
	template <class T>
	void set_input(unsigned i, const T* data, unsigned count)
	{
		set_array(i, data, Workload::INPUT_STREAM);
	}
	template <class T>
	void set_output(unsigned i, T* data, unsigned count)
	{
		set_array(i, data, Workload::OUTPUT_STREAM);
	}
	template <class T>
	void set_inout(unsigned i, T* data, unsigned count)
	{
		set_array(i, data, Workload::INOUT_STREAM);
	}
	template <class T>
	void set_per_chunk_data(unsigned i, const T* data, unsigned count)
	{
		set_array(i, data, Workload::PER_CHUNK_CONSTANTS);
	}
	template <class T>
	void set_inline_constant(unsigned i, T value)
	{
		static_assert(sizeof(T) <= 8, "an inline constant holds at most 8 bytes");
		StreamRaw s;
		uint64_t wide = 0;
		memcpy(&wide, &value, sizeof(T));
		memcpy(&s.data, &wide, sizeof(wide));
		s.stride = 0;
		set_stream(_workload, i, s, Workload::INLINE_CONSTANT);
	}

private:
	template <class T>
	void set_array(unsigned i, const T* data, Workload::DataType type)
	{
		StreamRaw s;
		s.data = reinterpret_cast<unsigned char*>(const_cast<T*>(data));
		s.stride = sizeof(T);
		set_stream(_workload, i, s, type);
	}

	Workload _workload;
	Kernel _kernel;
	const char* _name;
	TaskId _dependent_task;
};

}  // namespace kelvaron
