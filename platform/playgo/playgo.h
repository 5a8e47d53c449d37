#pragma once
// Stand-in for the console's play-go library: a package installed in chunks
// while the game runs. A program asks which chunks still wait, where each
// lies, how long the rest takes, and may ask for chunks early.
//
// Here a program runs from files that are all present, so nothing waits:
// every chunk is at LOCUS_LOCAL_FAST until a test scripts a package whose
// chunks still install. Calls may come from any thread.

#include <cstdint>

namespace platform::playgo {

using Handle = int32_t;
using ChunkId = uint16_t;
using Locus = uint8_t;
using Eta = int64_t;

constexpr Locus LOCUS_NOT_DOWNLOADED = 0;
constexpr Locus LOCUS_LOCAL_SLOW = 2;
constexpr Locus LOCUS_LOCAL_FAST = 3;

constexpr int INSTALL_SPEED_SUSPENDED = 0;
constexpr int INSTALL_SPEED_TRICKLE = 1;
constexpr int INSTALL_SPEED_FULL = 2;

// The work buffer a program hands over must hold at least this much.
constexpr uint32_t MIN_BUFFER_SIZE = 0x200000;

constexpr int ERROR_UNKNOWN = static_cast<int>(0x80B20001u);
constexpr int ERROR_FATAL = static_cast<int>(0x80B20002u);
constexpr int ERROR_NO_MEMORY = static_cast<int>(0x80B20003u);
constexpr int ERROR_INVALID_ARGUMENT = static_cast<int>(0x80B20004u);
constexpr int ERROR_NOT_INITIALIZED = static_cast<int>(0x80B20005u);
constexpr int ERROR_ALREADY_INITIALIZED = static_cast<int>(0x80B20006u);
constexpr int ERROR_ALREADY_STARTED = static_cast<int>(0x80B20007u);
constexpr int ERROR_BAD_HANDLE = static_cast<int>(0x80B2000Au);
constexpr int ERROR_BAD_POINTER = static_cast<int>(0x80B2000Bu);
constexpr int ERROR_BAD_SIZE = static_cast<int>(0x80B2000Cu);
constexpr int ERROR_BAD_CHUNK_ID = static_cast<int>(0x80B2000Du);
constexpr int ERROR_BAD_SPEED = static_cast<int>(0x80B2000Eu);
constexpr int ERROR_BAD_LOCUS = static_cast<int>(0x80B20010u);

struct InitParams {
	const void* buf_addr;
	uint32_t buf_size;
	uint32_t reserved;
};

struct ToDo {
	ChunkId chunk_id;
	Locus locus;
	int8_t reserved;
};

struct Progress {
	uint64_t progress_size;
	uint64_t total_size;
};

int initialize(const InitParams* params);
int terminate();
// The main package; param must be null.
int open(Handle* out_handle, const void* param);
int close(Handle handle);
// The chunks still to install, in install order: at most `n` of them.
int get_to_do_list(Handle handle, ToDo* out_list, uint32_t n, uint32_t* out_entries);
// Where each chunk lies.
int get_locus(Handle handle, const ChunkId* ids, uint32_t n, Locus* out_loci);
// The time left until all the chunks given are installed.
int get_eta(Handle handle, const ChunkId* ids, uint32_t n, Eta* out_eta);
// The bytes installed and in all, over the chunks given.
int get_progress(Handle handle, const ChunkId* ids, uint32_t n, Progress* out_progress);
int set_install_speed(Handle handle, int speed);
int get_install_speed(Handle handle, int* out_speed);
// Moves the chunks given to the front of the install order, unless they lie at
// `minimum_ignorable` already.
int prefetch(Handle handle, const ChunkId* ids, uint32_t n, Locus minimum_ignorable);

// Test hooks.
struct Chunk {
	ChunkId id;
	Locus locus;
	uint64_t installed_bytes;
	uint64_t total_bytes;
	Eta eta;
};
// The package's chunks from now on; those not at LOCUS_LOCAL_FAST wait, in the
// order given. Chunks not listed are installed.
void script_package(const Chunk* chunks, unsigned n);
// Finishes a chunk's install: it leaves the to-do list.
void install(ChunkId id);
// Calls made since the last reset, of any kind.
unsigned calls();
bool initialized();
// The chunks of the last prefetch, in the order asked.
unsigned last_prefetch(ChunkId* out, unsigned max);
// The next call whose name equals `call` ("initialize", "terminate", "open",
// "close", "get_to_do_list", "get_locus", "get_eta", "get_progress",
// "set_install_speed", "get_install_speed", "prefetch") returns `code`.
void inject_failure(const char* call, int code);
void clear_injected_failures();
// Not initialised, no package scripted, trickle speed.
void reset();

}  // namespace platform::playgo
