#pragma once
// MemoryInputBuffer: reads a block of memory that the caller owns and keeps
// alive; the whole block is the window.

#include "foundation/io/input_buffer.h"

namespace kelvaron {

class MemoryInputBuffer : public InputBuffer {
public:
	// data stays the caller's and must outlive the buffer.
	MemoryInputBuffer(void* data, unsigned size);

	void set_position(int64_t position) override;
	void flush(unsigned ensure) override;
	bool can_flush_without_stalling() override { return true; }

private:
	void* _data;
	unsigned _size;
};

}  // namespace kelvaron
