#pragma once
// What every transport does each frame: at its end the frame's counters
// become the last completed frame's, the kilobits per second are averaged,
// and the six "network.transport.*" statistics are recorded; while it
// receives, it reads all its socket holds, up to a bound in time, and
// datagrams of strangers are read past with one warning each.

#include "application/network/transport.h"

#include <cstdint>

namespace kelvaron {

class AverageFloat;
class SocketAddress;
class WarningGate;

namespace transport_frame {

// The receive buffer a transport asks of its socket. What strangers send
// between two frames waits there with the peers' datagrams, and once it is
// full the system drops both, a peer's large datagram before a stranger's
// small one: 4 MiB (the system books about twice that) holds some 10,000
// small datagrams, a flood of 300,000 a second for a frame at 30 a second.
// The system may grant less (on Linux, its maximum unless the process may
// pass it).
constexpr int RECEIVE_BUFFER_SIZE = 4 * 1024 * 1024;

// The longest a transport reads its socket in one frame, half a frame at 60
// a second. It reads all the socket holds, strangers' datagrams included,
// unless a flood keeps it reading this long; then the rest waits for the next
// frame. A stranger's datagram takes some 0.7 us to read past, so a frame at
// 60 a second keeps up with a flood of some 600,000 a second, more than the
// buffer holds between two frames.
constexpr double MAX_READ_SECONDS = 0.008;

// The reads a frame makes whatever the clock says: a thread the system set
// aside between two reads would otherwise find its time spent and leave a
// peer's datagram behind the first stranger's. Under a flood they are some
// 20 us.
constexpr unsigned MIN_READS_A_FRAME = 32;

// The time one socket has been read in the current frame, and its reads.
struct ReadTime {
	int64_t ticks = 0;
	unsigned reads = 0;
	// A new frame starts reading from nothing.
	void next_frame()
	{
		ticks = 0;
		reads = 0;
	}
};

// One receive call's reading of a socket: its time counts into the frame's.
class ReadSpan {
public:
	explicit ReadSpan(ReadTime& frame);
	// Adds the call's time to the frame's, or starts the frame's time again
	// when the socket was emptied: what arrives later is new.
	~ReadSpan();
	// Before each read: false once the frame has made its first
	// MIN_READS_A_FRAME reads and read for MAX_READ_SECONDS.
	bool more();
	// The socket holds no more.
	void emptied() { _emptied = true; }

	ReadSpan(const ReadSpan&) = delete;
	ReadSpan& operator=(const ReadSpan&) = delete;

private:
	ReadTime& _frame;
	int64_t _start;
	int64_t _limit;
	bool _emptied = false;
};

// Logs, once per address, that datagrams from an address without a slot are dropped.
void warn_stranger(WarningGate& gate, const SocketAddress& address);

void end_frame(ITransport::Stats& running, ITransport::Stats& frame, AverageFloat& downstream_kbps,
               AverageFloat& upstream_kbps, float dt);

}  // namespace transport_frame

}  // namespace kelvaron
