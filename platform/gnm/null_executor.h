#pragma once
// The executor of unit tests: it carries out clears of colour and depth-stencil
// targets and mip generation (a processor box filter) in memory, draws nothing
// else and counts every packet it is given by opcode. Counts may be read from any thread.

#include "platform/gnm/executor.h"
#include "platform/gnm/packets.h"

#include <atomic>

namespace platform::gnm {

class NullExecutor : public Executor {
public:
	NullExecutor();
	void execute(const uint32_t* packet) override;
	void finish() override {}

	// Packets of that opcode executed so far (core packets are not counted here).
	uint64_t count(Opcode op) const;
	void reset_counts();

	// Writes `color` (r, g, b, a) into one texel of `format`; returns the bytes
	// written (0 for a format it cannot write). Out must hold 16 bytes.
	static uint32_t encode_texel(DataFormat format, const float color[4], uint8_t* out);

private:
	void clear_render_target(const uint32_t* packet);
	void clear_depth_stencil(const uint32_t* packet);

	std::atomic<uint64_t> _counts[OP_COUNT];
};

}  // namespace platform::gnm
