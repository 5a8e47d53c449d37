#pragma once
// Network configurations written by the independent writer and loaded through
// the resource's loader, for the game-session tests.

#include "application/network/field_codec.h"
#include "application/network/message_type.h"
#include "application/network/network_config.h"
#include "application/network/network_types.h"
#include "foundation/network/network_bit_stream.h"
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

// A CREATE as the object's owner writes it: [5][type][id, 16 bits][pad]
// [owner][the fields of `data`, a data block of the type][pad].
inline std::string create_object_message(const NetworkConfig& nc, unsigned type, unsigned id, PeerId owner,
                                         const char* data)
{
	char buffer[Datagram::MTU] = {};
	NetworkBitStream out(buffer, sizeof(buffer));
	pack<unsigned char>(out, CREATE_GAME_OBJECT_PACKET);
	pack_bits(out, type, nc.objects.size() > 1 ? bits_to_store_unsigned(nc.objects.size() - 1) : 0);
	pack_bits(out, id, 16);
	pack_complete_byte(out);
	pack<unsigned long long>(out, owner);
	pack_game_object_data(nc, nc.objects[type], data, nullptr, out);
	return std::string(buffer, size(out));
}

// The half-float table the application builds at start; kept for the process.
inline void ensure_half_table()
{
	if (!half_globals::_half_lookup)
		half_globals::init();
}

}  // namespace kelvaron::test
