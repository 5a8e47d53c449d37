#pragma once
// A world's GUIs and video players: it makes and destroys them, gives each
// GUI its own copies of the materials it may draw with, registers the GUIs
// with the world's render interface and ticks both once per world update.
// Everything it makes comes from its trace allocator "gui_world", which
// reports what is left when the world ends.

#include "application/gui/gui.h"
#include "application/gui/video_player.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class JobManager;
class MaterialManager;
class ResourceManager;
class WorldRenderInterface;

class GuiWorld {
public:
	GuiWorld(WorldRenderInterface& wri, ResourceManager& rm, JobManager& jm);
	// Deletes every GUI without queuing anything: the render world goes with
	// the world and takes the render sides along. Then destroys every video
	// player.
	~GuiWorld();

	// A GUI with a copy of every material of the managers, in order (a name
	// in several managers is copied once for each); `gui` receives the map.
	// A manager whose materials are not made yet is a fatal error.
	Gui* create_gui(Gui::Init& gui, const Vector<MaterialManager*>& material_managers);
	// Queues the destruction of the GUI's render side, then of its material
	// copies' render sides, and deletes it; the others keep their order.
	void destroy_gui(Gui& gui);
	// A player of the "mp4" resource `video`, showing its first frame; it
	// blocks until the frame is decoded (see VideoPlayer::make_resource).
	VideoPlayer* create_video_player(IdString64 video);
	// Releases the player's textures and deletes it; the others keep their order.
	void destroy_video_player(VideoPlayer& vp);
	// GUIs on the world's time step, video players on the wall clock's.
	void update(float dt, float wall_dt);
	// A world leaves out its physics step while a video plays.
	bool has_video_players() const { return !_video_players.empty(); }

	const Vector<Gui*>& guis() const { return _guis; }
	// Live players in creation order; the GUI world owns them.
	Vector<VideoPlayer*>& video_players() { return _video_players; }
	// Updates since the world was made.
	unsigned updates() const { return _updates; }
	TraceAllocator& allocator() { return _allocator; }
	// What video players will be handed.
	JobManager& job_manager() { return _job_manager; }
	ResourceManager& resource_manager() { return _resource_manager; }

	GuiWorld(const GuiWorld&) = delete;
	GuiWorld& operator=(const GuiWorld&) = delete;

private:
	TraceAllocator _allocator;
	WorldRenderInterface& _wri;
	ResourceManager& _resource_manager;
	JobManager& _job_manager;
	Vector<Gui*> _guis;
	Vector<VideoPlayer*> _video_players;
	unsigned _updates;
};

}  // namespace kelvaron
