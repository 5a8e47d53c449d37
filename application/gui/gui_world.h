#pragma once
// A world's GUIs: it makes and destroys them, gives each its own copies of
// the materials it may draw with, registers them with the world's render
// interface and ticks them once per world update. Everything it makes comes
// from its trace allocator "gui_world", which reports what is left when the
// world ends.
//
// Video players are not part of this program yet: a world that plays a video
// sets the count of its players, which holds back its physics as a playing
// video does.

#include "application/gui/gui.h"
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
	// the world and takes the render sides along.
	~GuiWorld();

	// A GUI with a copy of every material of the managers, in order (a name
	// in several managers is copied once for each); `gui` receives the map.
	// A manager whose materials are not made yet is a fatal error.
	Gui* create_gui(Gui::Init& gui, const Vector<MaterialManager*>& material_managers);
	// Queues the destruction of the GUI's render side, then of its material
	// copies' render sides, and deletes it; the others keep their order.
	void destroy_gui(Gui& gui);
	// GUIs on the world's time step.
	void update(float dt, float wall_dt);
	bool has_video_players() const { return _num_video_players > 0; }
	void set_num_video_players(unsigned n) { _num_video_players = n; }

	const Vector<Gui*>& guis() const { return _guis; }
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
	unsigned _num_video_players;
	unsigned _updates;
};

}  // namespace kelvaron
