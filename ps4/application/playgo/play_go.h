#pragma once
// The play-go manager: which chunks of a package that installs while the game
// runs are there yet, how far the rest has come, and asking for chunks early.
// Main thread only. A game that does not run from bundles has every chunk.

#include <cstdint>

namespace kelvaron {

class IPS4PlayGoManager {
public:
	struct ChunkStatus {
		enum Enum { NOT_DOWNLOADED = 0, DOWNLOADED = 1 };
	};
	struct InstallSpeed {
		enum Enum { SUSPENDED = 0, TRICKLE = 1, FULL = 2, UNKNOWNED = 3 };
	};
	struct ChunkInfo {
		ChunkStatus::Enum status = ChunkStatus::DOWNLOADED;
		uint16_t id = 0;
		// Whole MiB.
		uint64_t progress_size = 0;
		uint64_t total_size = 0;
		int64_t eta = 0;
	};

	virtual ~IPS4PlayGoManager() {}
	virtual void update() = 0;
	// Covers the chunks that install before it, and the chunk itself.
	virtual ChunkInfo get_chunk_info(uint16_t chunk_id) = 0;
	// chunk_ids: ids and ranges ("3-9") separated by single spaces, ascending.
	virtual ChunkInfo get_chunk_info_overlap(const char* chunk_ids) = 0;
	virtual void set_install_speed(InstallSpeed::Enum speed) = 0;
	virtual InstallSpeed::Enum get_install_speed() = 0;
	virtual void prefetch(const char* chunk_ids) = 0;
	virtual void prefetch(uint16_t chunk_id) = 0;
};

namespace play_go {

// Null outside set-up and shut-down.
extern IPS4PlayGoManager* manager;

void setup_play_go(bool from_bundles);
void shutdown_play_go();

}  // namespace play_go

}  // namespace kelvaron
