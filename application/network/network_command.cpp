// The console command "network": the bad-transport simulator's settings per
// peer (or for every peer without its own), bandwidth caps, a fixed upload
// limit instead of quality of service, and the network layer's log level.

#include "application/network/bad_transport_simulator.h"
#include "application/network/i_connection.h"
#include "application/network/network.h"
#include "application/network/network_log.h"
#include "application/network/transport.h"
#include "foundation/collection/string_functions.h"
#include "foundation/error/log.h"

#include <cstdio>
#include <cstring>

namespace kelvaron {

namespace network_command_internal {

bool absent(ConstString s) { return s.s == nullptr || s.s[0] == 0; }

const char* text_or(ConstString s, const char* fallback) { return absent(s) ? fallback : s.s; }

float number_or(ConstString s, const char* fallback) { return to_float(text_or(s, fallback)); }

bool has_hex_letter(const char* s)
{
	for (; *s; ++s)
		if ((*s >= 'a' && *s <= 'f') || (*s >= 'A' && *s <= 'F'))
			return true;
	return false;
}

void not_initialized() { logging::command("Network system not initialized."); }

}  // namespace network_command_internal

using namespace network_command_internal;

bool Network::command(ConstString a, ConstString b, ConstString c, ConstString d)
{
	if (absent(a))
		return false;
	if (a == "packet_loss" || a == "packet_loss_duration" || a == "duplication" || a == "latency")
		return simulator_command(a, b, c, d);
	if (a == "limit") {
		if (!_transport) {
			not_initialized();
			return true;
		}
		_transport->simulator().set_limits(number_or(b, "1000000"), number_or(c, "1000000"));
		return true;
	}
	if (a == "qos") {
		if (!_connection) {
			not_initialized();
			return true;
		}
		_connection->debug_set_upload_limit(number_or(b, "1000000"));
		return true;
	}
	if (a == "log") {
		static const char* const levels[] = {"silent", "warnings", "messages", "spew"};
		const char* level = text_or(b, "");
		for (int i = 0; i < 4; ++i) {
			if (strcmp(level, levels[i]) == 0) {
				_network_log_level = i;
				return true;
			}
		}
		logging::command("Unknown log level %s", level);
		return true;
	}
	return false;
}

bool Network::simulator_command(ConstString a, ConstString b, ConstString c, ConstString d)
{
	if (!_transport) {
		not_initialized();
		return true;
	}
	PeerId peer = BadTransportSimulator::DEFAULT_PEER;
	ConstString first = b;
	ConstString second = c;
	if (!absent(b) && b.s[0] == '#') {
		unsigned long long id = 0;
		if (sscanf(b.s + 1, "%llx", &id) != 1)
			id = 0;
		peer = id;
		first = c;
		second = d;
	} else if (!absent(b) && has_hex_letter(b.s)) {
		logging::command("Peer id must be preceded by a # sign");
		return false;
	}

	BadTransportSimulator::Settings& s = _transport->simulator().write_settings(peer);
	if (a == "packet_loss") {
		s.packet_loss = number_or(first, "0");
	} else if (a == "packet_loss_duration") {
		s.packet_loss_duration = number_or(first, "0");
		s.packet_pass_duration = number_or(second, "0");
	} else if (a == "duplication") {
		s.packet_duplication = number_or(first, "0");
	} else {
		s.latency_min = number_or(first, "0");
		s.latency_max = number_or(second, "-1");
		if (s.latency_max < s.latency_min)
			s.latency_max = s.latency_min;
	}
	return true;
}

}  // namespace kelvaron
