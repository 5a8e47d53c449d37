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
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace network_command_internal {

bool absent(ConstString s) { return s.s == nullptr || s.s[0] == 0; }

const char* text_or(ConstString s, const char* fallback) { return absent(s) ? fallback : s.s; }

// A word as a number from lo to hi, or the fallback for a missing word;
// false for anything else (text, NaN, a number out of range), so that the
// command changes nothing.
bool number(ConstString s, float fallback, float lo, float hi, float& out)
{
	if (absent(s)) {
		out = fallback;
		return true;
	}
	char* end = nullptr;
	const double d = strtod(s.s, &end);
	if (end == s.s || *end != 0 || !(d >= lo && d <= hi))
		return false;
	out = static_cast<float>(d);
	return true;
}

// Seconds and probabilities of the simulator, rates in kilobits per second.
constexpr float MAX_SECONDS = 3600.0f;
constexpr float MAX_KBPS = 1.0e9f;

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
		float up = 0.0f, down = 0.0f;
		if (!number(b, 1000000.0f, 0.0f, MAX_KBPS, up) || !number(c, 1000000.0f, 0.0f, MAX_KBPS, down))
			return false;
		_transport->simulator().set_limits(up, down);
		return true;
	}
	if (a == "qos") {
		if (!_connection) {
			not_initialized();
			return true;
		}
		float kbps = 0.0f;
		if (!number(b, 1000000.0f, 0.0f, MAX_KBPS, kbps))
			return false;
		_connection->debug_set_upload_limit(kbps);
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

	// Both numbers are read before the peer's settings are touched.
	const bool probability = a == "packet_loss" || a == "duplication";
	float x = 0.0f, y = 0.0f;
	if (!number(first, 0.0f, 0.0f, probability ? 1.0f : MAX_SECONDS, x) ||
	    !number(second, a == "latency" ? x : 0.0f, 0.0f, MAX_SECONDS, y))
		return false;
	BadTransportSimulator::Settings& s = _transport->simulator().write_settings(peer);
	if (a == "packet_loss") {
		s.packet_loss = x;
	} else if (a == "packet_loss_duration") {
		s.packet_loss_duration = x;
		s.packet_pass_duration = y;
	} else if (a == "duplication") {
		s.packet_duplication = x;
	} else {
		s.latency_min = x;
		s.latency_max = y < x ? x : y;
	}
	return true;
}

}  // namespace kelvaron
