#include "application/network/transport_frame.h"

#include "application/utility/average_float.h"
#include "foundation/profiler/statistics.h"

namespace kelvaron::transport_frame {

void end_frame(ITransport::Stats& running, ITransport::Stats& frame, AverageFloat& downstream_kbps,
               AverageFloat& upstream_kbps, float dt)
{
	frame = running;
	running.reset();
	downstream_kbps.add(static_cast<float>(frame.downstream_bytes) * 8.0f * 0.001f, dt);
	upstream_kbps.add(static_cast<float>(frame.upstream_bytes) * 8.0f * 0.001f, dt);
	record_statistics("network.transport.downstream_kbps", downstream_kbps.value());
	record_statistics("network.transport.upstream_kbps", upstream_kbps.value());
	record_statistics("network.transport.downstream_bytes", static_cast<float>(frame.downstream_bytes));
	record_statistics("network.transport.upstream_bytes", static_cast<float>(frame.upstream_bytes));
	record_statistics("network.transport.downstream_messages", static_cast<float>(frame.downstream_messages));
	record_statistics("network.transport.upstream_messages", static_cast<float>(frame.upstream_messages));
}

}  // namespace kelvaron::transport_frame
