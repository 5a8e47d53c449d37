#pragma once
// A world's zozazed events and sound sources; inactive when the world has no
// sound or no zozazed system exists.
//
// No event plays yet: updates are counted.

namespace kelvaron {

class LineObjectDrawer;
class StateReflectionStream;
class Zozazed;

class ZozazedWorldInterface {
public:
	ZozazedWorldInterface(Zozazed* zozazed, LineObjectDrawer& drawer, bool disabled)
	    : _zozazed(zozazed), _line_drawer(drawer), _active(zozazed != nullptr && !disabled), _updates(0)
	{
	}

	void update(float wall_dt) { ++_updates; }
	void debug_draw(StateReflectionStream& srs) {}
	// Unlinks the sources whose unit is gone.
	void check_for_destroyed_units() {}

	bool active() const { return _active; }
	unsigned updates() const { return _updates; }

	ZozazedWorldInterface(const ZozazedWorldInterface&) = delete;
	ZozazedWorldInterface& operator=(const ZozazedWorldInterface&) = delete;

private:
	Zozazed* _zozazed;
	LineObjectDrawer& _line_drawer;
	bool _active;
	unsigned _updates;
};

}  // namespace kelvaron
