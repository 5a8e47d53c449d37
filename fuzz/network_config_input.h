#pragma once
// Shared by the network configuration fuzz targets: configurations made from
// the fuzzer's choices, and a walk over every lookup, size, offset, default
// block and comparison that the game session makes of an accepted one.

#include "application/network/field_comparison.h"
#include "application/network/network_config.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/network_config_writer.h"

#include <cstdint>
#include <string>

namespace kelvaron::fuzz {

inline datagen::NetworkConfigRecord network_config_from(ByteChoices& in)
{
	datagen::NetworkConfigRecord c;
	c.network_type = in.next(3);
	const uint32_t num_parameters = in.next(8);
	for (uint32_t i = 0; i < num_parameters; ++i) {
		datagen::NetParameterRecord p;
		p.name = "p" + std::to_string(i);
		p.type = static_cast<uint8_t>(in.next(10));
		p.bits = static_cast<uint8_t>(in.next(33));
		p.interpolated = static_cast<uint8_t>(in.next(2));
		p.tolerance = static_cast<float>(in.next(4)) * 0.25f;
		p.data0 = p.type == datagen::NET_ARRAY ? in.next(num_parameters + 1) : in.next(0);
		p.data1 = in.next(8);
		c.parameters.push_back(p);
	}
	const uint32_t num_objects = in.next(5);
	for (uint32_t i = 0; i < num_objects; ++i) {
		datagen::NetObjectRecord o;
		o.name = "o" + std::to_string(i);
		for (uint32_t f = 0, n = in.next(6); f < n; ++f)
			o.fields.push_back({"f" + std::to_string(f), in.next(num_parameters + 1)});
		c.objects.push_back(o);
	}
	for (uint32_t i = 0, n = in.next(4); i < n; ++i) {
		datagen::NetMessageRecord m;
		m.name = std::string(1 + in.next(70), 'm') + std::to_string(i);
		for (uint32_t p = 0, k = in.next(4); p < k; ++p)
			m.parameters.push_back(in.next(num_parameters + 1));
		c.messages.push_back(m);
	}
	return c;
}

// Everything a session reads of an accepted configuration; the sum keeps the
// reads from being optimised away.
inline uint64_t walk_network_config(const NetworkConfig& c)
{
	uint64_t sum = network_hash(c);
	for (unsigned i = 0; i < c.objects.size(); ++i) {
		const GameObjectConfig& goc = c.objects[i];
		sum += game_object_index_to_name(c, i)[0];
		sum += game_object_id_to_name(c, goc.id)[0];
		sum += lookup_game_object(&c, goc.id) != nullptr;
		const char* defaults = default_data(c, goc);
		for (unsigned b = 0; b < goc.data_size; ++b)
			sum += static_cast<unsigned char>(defaults[b]);
		for (unsigned f = 0; f < goc.fields.size(); ++f) {
			const Parameter& p = c.parameters[goc.fields[f]];
			const unsigned offset = field_offset(c, goc, f);
			sum += offset + field_size(c, p) + field_index(goc, goc.field_ids[f]);
			sum += has_changed(c, p, defaults + offset, defaults + offset);
		}
	}
	for (const Message& m : c.messages)
		sum += lookup_message(&c, m.id) != nullptr;
	return sum;
}

}  // namespace kelvaron::fuzz
