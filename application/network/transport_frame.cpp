/*
 * Closes a transport's frame by publishing its traffic counters, limits how long one frame may
 * read a socket, and logs unknown senders. A receive call holds a span on the socket's shared read
 * time: it asks the span before each read, and the span's destructor adds the elapsed ticks or
 * resets them, so several calls in a frame share one limit.
 */
#include "application/network/transport_frame.h"

#include "application/network/network_log.h"
#include "application/network/warning_gate.h"
#include "application/utility/average_float.h"
#include "foundation/error/log.h"
#include "foundation/network/socket.h"
#include "foundation/profiler/statistics.h"
#include "foundation/thread/thread_platform.h"

namespace kelvaron::transport_frame {

void end_frame(ITransport::Stats& running, ITransport::Stats& frame, AverageFloat& downstream_kbps,
               AverageFloat& upstream_kbps, float dt)
{
	// Copied before the reset, since the figures below come from the completed frame.
	frame = running;
	running.reset();
	// Bytes to kilobits: 125 bytes times 8 times 0.001 is 1.
	downstream_kbps.add(static_cast<float>(frame.downstream_bytes) * 8.0f * 0.001f, dt);
	upstream_kbps.add(static_cast<float>(frame.upstream_bytes) * 8.0f * 0.001f, dt);
	record_statistics("network.transport.downstream_kbps", downstream_kbps.value());
	record_statistics("network.transport.upstream_kbps", upstream_kbps.value());
	record_statistics("network.transport.downstream_bytes", static_cast<float>(frame.downstream_bytes));
	record_statistics("network.transport.upstream_bytes", static_cast<float>(frame.upstream_bytes));
	record_statistics("network.transport.downstream_messages", static_cast<float>(frame.downstream_messages));
	record_statistics("network.transport.upstream_messages", static_cast<float>(frame.upstream_messages));
}

ReadSpan::ReadSpan(ReadTime& frame)
    : _frame(frame), _start(thread_platform::read_counter()),
      _limit(static_cast<int64_t>(MAX_READ_SECONDS * static_cast<double>(thread_platform::counter_frequency())))
{
}

ReadSpan::~ReadSpan()
{
	// A call that stops without `emptied()` leaves its time and reads counted, so the next call
	// continues the same allowance.
	if (_emptied)
		_frame.next_frame();
	else
		_frame.ticks += thread_platform::read_counter() - _start;
}

bool ReadSpan::more()
{
	if (_frame.reads < MIN_READS_A_FRAME) {
		++_frame.reads;
		return true;
	}
	return _frame.ticks + (thread_platform::read_counter() - _start) < _limit;
}

void warn_stranger(WarningGate& gate, const SocketAddress& address)
{
	if (!network_log(NETWORK_LOG_WARNINGS))
		return;
	// The port fills the low 16 bits, so two ports of one address are separate keys.
	const uint64_t key = uint64_t(address.address().to_int()) << 16 | static_cast<uint16_t>(address.port());
	if (!gate.first(key, 0))
		return;
	char text[32];
	address.to_string(text);
	logging::info("Connection", "Dropping datagrams from %s, which is no peer", text);
}

}  // namespace kelvaron::transport_frame
