#pragma once
// What the console device's tests share: settings from text (frozen_settings.h), the two GPU heaps
// for a test's lifetime, and a command buffer to record into, read back and
// run on the GPU.

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/gnm/gpu.h"
#include "platform/gnm/packets.h"
#include "platform/gnmx/gfx_context.h"
#include "ps4/gnm_render_device/gnm_memory.h"
#include "tests/support/frozen_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelvaron::test {

// Garlic and onion heaps of 64 and 32 MiB for the scope.
class GnmHeaps {
public:
	GnmHeaps() : _allocator("gnm heaps test", memory_globals::default_allocator(), true), _settings("garlic_size = 64\nonion_size = 32\n")
	{
		EXPECT_TRUE(gnm_memory::init(_allocator, _settings.root()));
	}
	~GnmHeaps() { gnm_memory::shutdown(_allocator); }
	Allocator& allocator() { return _allocator; }

private:
	TraceAllocator _allocator;
	Settings _settings;
};

// A command buffer of its own memory.
class Recording {
public:
	Recording() : _dcb(1 << 18), _ccb(16)
	{
		gfxc.init(nullptr, 16, _dcb.data(), static_cast<uint32_t>(_dcb.size() * 4), _ccb.data(), 64);
	}
	// The recorded packets, each as its words.
	std::vector<std::vector<uint32_t>> packets() const
	{
		std::vector<std::vector<uint32_t>> out;
		platform::gnm::PacketReader reader(gfxc.m_dcb.m_beginptr, gfxc.m_dcb.get_size_in_bytes());
		while (const uint32_t* p = reader.next())
			out.emplace_back(p, p + platform::gnm::packet_words(*p));
		return out;
	}
	std::vector<platform::gnm::Opcode> opcodes() const
	{
		std::vector<platform::gnm::Opcode> out;
		for (const auto& p : packets())
			out.push_back(platform::gnm::packet_opcode(p[0]));
		return out;
	}
	// Runs what was recorded on the GPU and waits for it.
	void run()
	{
		ASSERT_EQ(platform::gnm::SUBMISSION_OK, gfxc.submit());
		platform::gnm::wait_for_gpu_idle();
		gfxc.reset();
	}

	platform::gnmx::GfxContext gfxc;

private:
	std::vector<uint32_t> _dcb;
	std::vector<uint32_t> _ccb;
};

}  // namespace kelvaron::test
