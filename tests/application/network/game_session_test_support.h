#pragma once
// Network configurations written by the independent writer and loaded through
// the resource's loader, for the game-session tests.

#include "application/network/network_config.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/math/half.h"
#include "foundation/memory/memory_globals.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/network_config_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvaron::test {

// Bytes as upper-case hex pairs apart, as the golden wire bytes are written.
inline std::string hex(const char* p, unsigned n)
{
	static const char* digits = "0123456789ABCDEF";
	std::string s;
	for (unsigned i = 0; i < n; ++i) {
		if (i)
			s += ' ';
		const unsigned char b = static_cast<unsigned char>(p[i]);
		s += digits[b >> 4];
		s += digits[b & 15];
	}
	return s;
}

struct ConfigDeleter {
	void operator()(NetworkConfig* c) const
	{
		game_session_config::destroy(nullptr, c, memory_globals::default_allocator(), nullptr);
	}
};
using ConfigPtr = std::unique_ptr<NetworkConfig, ConfigDeleter>;

inline ConfigPtr load_network_config(const datagen::NetworkConfigRecord& record)
{
	ScopedErrorContextStack contexts;
	datagen::Bytes bytes = datagen::network_config(record);
	Allocator& a = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	ConfigPtr c(static_cast<NetworkConfig*>(
	    game_session_config::load(nullptr, IdString64("network/test"), archive, a, nullptr)));
	EXPECT_EQ(network_config::check(*c), nullptr);
	return c;
}

// The half-float table the application builds at start; kept for the process.
inline void ensure_half_table()
{
	if (!half_globals::_half_lookup)
		half_globals::init();
}

}  // namespace kelvaron::test
