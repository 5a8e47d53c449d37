#pragma once
// One physics simulation of a game world: the world steps it, creates actors
// and movers in it and reads the events it reports.
//
// This form keeps the world's collections, its event stream and its settings
// and counts what it is asked to do; the simulation itself comes with the
// physics kit's implementation, which makes this class its interface.

#include "engine/event/event_stream.h"
#include "engine/mover/mover.h"
#include "engine/physics/actor_connector.h"
#include "engine/physics/physics_world_settings.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class LineObjectDrawer;
class PhysicsSDK;
class StateReflectionStream;

class PhysicsWorld {
public:
	PhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, const PhysicsWorldSettings& settings);
	~PhysicsWorld();

	// Advances the simulation by dt; the records of the step go to events().
	void update(float dt);
	// Records of the last step, and of movers and level triggers since; the
	// game world empties it after reading.
	EventStream& events() { return _events; }
	// Runs the result callbacks of the queries made since the last call.
	void process_queries();
	void mirror_non_colliding_kinematics();
	void visualize();
	void set_debug_draw_camera_tm(const Matrix4x4& tm) { _debug_draw_camera_tm = tm; }
	const Matrix4x4& debug_draw_camera_tm() const { return _debug_draw_camera_tm; }
	void debug_draw(StateReflectionStream& srs);
	// Flushes the scene after actors were released.
	void flush();

	Allocator& allocator() { return _allocator; }
	ActorConnectorCollection& actors() { return _actors; }
	MoverCollection& movers() { return _movers; }
	const PhysicsWorldSettings& settings() const { return _settings; }
	LineObjectDrawer& line_drawer() { return _line_drawer; }

	// What the world was asked to do so far.
	unsigned updates() const { return _updates; }
	float simulated_time() const { return _simulated_time; }
	unsigned flushes() const { return _flushes; }
	unsigned query_passes() const { return _query_passes; }

	PhysicsWorld(const PhysicsWorld&) = delete;
	PhysicsWorld& operator=(const PhysicsWorld&) = delete;

private:
	PhysicsSDK& _sdk;
	TraceAllocator _allocator;
	ActorConnectorCollection _actors;
	MoverCollection _movers;
	LineObjectDrawer& _line_drawer;
	Matrix4x4 _debug_draw_camera_tm;
	EventStream _events;
	PhysicsWorldSettings _settings;
	unsigned _updates;
	float _simulated_time;
	unsigned _flushes;
	unsigned _query_passes;
};

}  // namespace kelvaron
