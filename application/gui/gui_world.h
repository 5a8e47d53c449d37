#pragma once
// A world's GUIs and video players, updated once per world update.
//
// No GUI or video exists yet; for a world that plays a video the count of
// players can be set, which holds back its physics as a playing video does.

namespace kelvaron {

class JobManager;
class ResourceManager;
class WorldRenderInterface;

class GuiWorld {
public:
	GuiWorld(WorldRenderInterface& wri, ResourceManager& rm, JobManager& jm)
	    : _wri(wri), _num_video_players(0), _updates(0)
	{
	}

	void update(float dt, float wall_dt) { ++_updates; }
	bool has_video_players() const { return _num_video_players > 0; }

	void set_num_video_players(unsigned n) { _num_video_players = n; }
	unsigned updates() const { return _updates; }

	GuiWorld(const GuiWorld&) = delete;
	GuiWorld& operator=(const GuiWorld&) = delete;

private:
	WorldRenderInterface& _wri;
	unsigned _num_video_players;
	unsigned _updates;
};

}  // namespace kelvaron
