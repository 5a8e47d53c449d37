#pragma once
// The verbosity of the whole network layer: 0 silent, 1 warnings (channel and
// session events), 2 messages (handshakes and messages), 3 spew (every
// datagram and item). Every part of the layer tests it before logging; only
// the console command "network" changes it.

namespace kelvaron {

extern int _network_log_level;

enum NetworkLogLevel { NETWORK_LOG_SILENT = 0, NETWORK_LOG_WARNINGS = 1, NETWORK_LOG_MESSAGES = 2, NETWORK_LOG_SPEW = 3 };

inline bool network_log(int level) { return _network_log_level >= level; }

// A peer id as the %llx of a log line.
inline unsigned long long session_peer_id(unsigned long long peer) { return peer; }

}  // namespace kelvaron
