#pragma once
// What every transport does each frame: at its end the frame's counters
// become the last completed frame's, the kilobits per second are averaged,
// and the six "network.transport.*" statistics are recorded; while it
// receives, datagrams of strangers are read past with one warning each.

#include "application/network/transport.h"

namespace kelvaron {

class AverageFloat;
class SocketAddress;
class WarningGate;

namespace transport_frame {

// The most datagrams a transport reads in one frame, strangers' included:
// enough to drain what a socket's queue holds, few enough that a flood
// cannot keep a frame reading.
constexpr unsigned MAX_READS_PER_FRAME = 1024;

// Logs, once per address, that datagrams from an address without a slot are dropped.
void warn_stranger(WarningGate& gate, const SocketAddress& address);

void end_frame(ITransport::Stats& running, ITransport::Stats& frame, AverageFloat& downstream_kbps,
               AverageFloat& upstream_kbps, float dt);

}  // namespace transport_frame

}  // namespace kelvaron
