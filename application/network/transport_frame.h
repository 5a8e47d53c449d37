#pragma once
// What every transport does at the end of its frame: the frame's counters
// become the last completed frame's, the kilobits per second are averaged,
// and the six "network.transport.*" statistics are recorded.

#include "application/network/transport.h"

namespace kelvaron {

class AverageFloat;

namespace transport_frame {

void end_frame(ITransport::Stats& running, ITransport::Stats& frame, AverageFloat& downstream_kbps,
               AverageFloat& upstream_kbps, float dt);

}  // namespace transport_frame

}  // namespace kelvaron
