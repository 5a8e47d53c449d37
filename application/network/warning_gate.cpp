/*
 * Searches linearly through the senders met so far, each holding a 64-bit mask in which a set bit
 * marks a kind already reported.
 */
#include "application/network/warning_gate.h"

namespace kelvaron {

bool WarningGate::first(uint64_t sender, unsigned kind)
{
	const uint64_t bit = uint64_t(1) << (kind % MAX_KINDS);
	for (unsigned i = 0; i < _count; ++i) {
		if (_senders[i].id != sender)
			continue;
		if (_senders[i].kinds & bit)
			return false;
		_senders[i].kinds |= bit;
		return true;
	}
	if (_count == MAX_SENDERS)
		return false;
	_senders[_count++] = Sender{sender, bit};
	return true;
}

}  // namespace kelvaron
