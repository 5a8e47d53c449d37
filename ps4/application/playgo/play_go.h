#pragma once
// The play-go manager: which chunks of a streamed install are present. Without a
// streamed install every chunk is present; the manager counts its updates.

namespace kelvaron::play_go {

class PlayGoManager {
public:
	explicit PlayGoManager(bool bundle_mode) : _bundle_mode(bundle_mode), _updates(0) {}
	void update() { ++_updates; }
	bool bundle_mode() const { return _bundle_mode; }
	unsigned updates() const { return _updates; }

private:
	bool _bundle_mode;
	unsigned _updates;
};

// Null outside set-up and shut-down.
extern PlayGoManager* manager;

void setup_play_go(bool bundle_mode);
void shutdown_play_go();

}  // namespace kelvaron::play_go
