#pragma once
// One warning per sender and kind of fault: what a peer, a stranger or a
// lobby member keeps sending that it should not is dropped every time, but
// written to the log once, so a flood of it fills no log. The gate keeps a
// fixed number of senders; once they are all taken, new senders are no longer
// reported (their datagrams are still dropped).

#include <cstdint>

namespace kelvaron {

class WarningGate {
public:
	static constexpr unsigned MAX_SENDERS = 64;
	// Kinds are 0 to 63.
	static constexpr unsigned MAX_KINDS = 64;

	// True the first time a sender (a peer id, or an address packed into 64
	// bits) meets a kind: then the caller logs its warning.
	bool first(uint64_t sender, unsigned kind);

private:
	struct Sender {
		uint64_t id;
		uint64_t kinds;
	};
	Sender _senders[MAX_SENDERS] = {};
	unsigned _count = 0;
};

// The same for the one sender of an endpoint.
class WarnedKinds {
public:
	bool first(unsigned kind)
	{
		const uint64_t bit = uint64_t(1) << (kind % WarningGate::MAX_KINDS);
		if (_kinds & bit)
			return false;
		_kinds |= bit;
		return true;
	}

private:
	uint64_t _kinds = 0;
};

}  // namespace kelvaron
