#pragma once
// Stand-in for the console's network library: BSD sockets with the console's
// option numbers and address record, errors as the console's errno values.
// A call that a signal of this process interrupts goes on (a wait with what is
// left of its time-out), as the console's calls, which no signal cuts short.

#include <cstdint>

namespace platform::net {

// The console's address record: 16 bytes, numbers in network byte order.
struct SockaddrIn {
	uint8_t sin_len;
	uint8_t sin_family;
	uint16_t sin_port;
	uint32_t sin_addr;
	uint16_t sin_vport;
	char sin_zero[6];
};
static_assert(sizeof(SockaddrIn) == 16, "address record is 16 bytes");

constexpr int AF_INET_ = 2;
constexpr int SOCK_STREAM_ = 1;
constexpr int SOCK_DGRAM_ = 2;
constexpr int SOCK_DGRAM_P2P = 6;
constexpr int SOL_SOCKET_ = 0xFFFF;
constexpr int IPPROTO_TCP_ = 6;
constexpr int TCP_NODELAY_ = 1;
constexpr int SO_REUSEADDR_ = 4;
constexpr int SO_BROADCAST_ = 0x20;
constexpr int SO_SNDBUF_ = 0x1001;
constexpr int SO_RCVBUF_ = 0x1002;
constexpr int SO_NBIO = 0x1200;

// The console's errno values (BSD numbering).
constexpr int EWOULDBLOCK_ = 35;
constexpr int EINPROGRESS_ = 36;
constexpr int EALREADY_ = 37;
constexpr int ECONNRESET_ = 54;
constexpr int EISCONN_ = 56;
constexpr int EMSGSIZE_ = 40;

int init();
int term();
bool is_initialized();

// Every call returns a negative value on failure and sets the calling thread's
// last error (get_last_error) to the console's errno value.
int socket(const char* name, int family, int type, int protocol);
int close(int s);
int setsockopt(int s, int level, int option, const void* value, unsigned length);
int bind(int s, const SockaddrIn* address, unsigned length);
int listen(int s, int backlog);
int accept(int s, SockaddrIn* address, unsigned* length);
int connect(int s, const SockaddrIn* address, unsigned length);
int send(int s, const void* data, unsigned length, int flags);
int recv(int s, void* data, unsigned length, int flags);
int sendto(int s, const void* data, unsigned length, int flags, const SockaddrIn* to, unsigned to_length);
// A datagram longer than length is taken off the socket and refused with
// EMSGSIZE_, never handed out cut short.
int recvfrom(int s, void* data, unsigned length, int flags, SockaddrIn* from, unsigned* from_length);
int getsockname(int s, SockaddrIn* address, unsigned* length);
int getpeername(int s, SockaddrIn* address, unsigned* length);
int get_last_error();

// The console's descriptor sets: 1024 bits, handle h at bit h mod 64 of word
// h div 64. Every handle the library hands out fits them: a socket or accept
// that would need a higher one fails with EMFILE_, as the console's does when
// it runs out of sockets.
constexpr int FD_SETSIZE_ = 1024;
constexpr int EMFILE_ = 24;
struct FdSet {
	uint64_t bits[FD_SETSIZE_ / 64];
};
struct Timeval {
	int64_t tv_sec;
	int64_t tv_usec;
};
// Waits until a handle below nfds of the read set is readable or one of the
// write set writable, or the time-out is over (null: no limit). The sets then
// hold the ready handles, and the result is their number (a handle ready in
// both sets counts twice). There is no exception set: `except` must be null.
int select(int nfds, FdSet* read, FdSet* write, FdSet* except, const Timeval* timeout);

// Name resolution to one IPv4 address in network byte order.
int pool_create(const char* name, unsigned size, int flags);
int pool_destroy(int pool);
int resolver_create(const char* name, int pool, int flags);
int resolver_destroy(int resolver);
int resolver_start_ntoa(int resolver, const char* hostname, uint32_t* address, int timeout, int retries, int flags);

// Peer-to-peer datagram sockets (SOCK_DGRAM_P2P) are UDP on this process's
// own loopback address, 127.0.0.N: the virtual port a socket binds is the UDP
// port it takes there, whatever port the caller names (the console's
// peer-to-peer port, 3658, for every member), so that one process can hold
// one socket per virtual port and processes on one machine reach each other
// as consoles on a network would. A datagram to 127.0.0.1 goes to the
// process's own address. Received datagrams name their sender by address and
// P2P_PORT, with virtual port 0; the process's own address reads as 127.0.0.1. Before the first bind the address may be set
// (host order; 0 picks the first of 127.0.0.2 to 127.0.0.254 where the first
// bind succeeds).
constexpr uint16_t P2P_PORT = 3658;
void set_p2p_address(uint32_t address);
// The process's peer-to-peer address in host order; 0 before the first bind.
uint32_t p2p_address();

// Local-network broadcast goes to this address instead of 255.255.255.255, so
// that tests stay on loopback (host order; 0 keeps the real broadcast).
void set_broadcast_redirect(uint32_t address);

}  // namespace platform::net
