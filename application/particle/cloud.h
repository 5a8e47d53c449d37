#pragma once
// One group of particles of a playing effect: its particle block, stored
// channel by channel, and the state its simulators keep, in one allocation;
// emitting into it, simulating it once a frame, its bounding box, and the
// answers from the game side written into its channels.

#include "application/particle/particle_system_resource.h"
#include "application/particle/particles.h"
#include "foundation/collection/array.h"
#include "foundation/math/random.h"
#include "foundation/math/vector4i.h"

namespace kelvaron {

class Allocator;
class LineObject;
struct CollisionCache;

struct Cloud {
	// A copy of the cloud record: the record in the resource need not be
	// 4-byte aligned.
	CloudResource resource;
	// The record in the resource, where its streams are found.
	const char* record;
	unsigned n;
	// Particles the visualizers draw: n at the end of the last simulation.
	unsigned draw_n;
	unsigned particle_data_offset;
	unsigned simulator_data_offset;
	Vector4I min;
	Vector4I max;
	// The vector channels every drawn particle keeps a finite squared length
	// in, besides its position (checked as it is boxed): those an engine check
	// meets after the visualizers' writers read them.
	unsigned num_checked_channels;
	unsigned checked_channels[Channels::MAX_CHANNELS];
};

namespace cloud {

// A zero-filled, 16-byte aligned cloud for the record at `record`; its
// particle block and its state area each start 16-byte aligned.
Cloud* make(Allocator& a, const char* record);
void destroy(Allocator& a, Cloud* cloud);

inline char* particle_data(Cloud& c) { return reinterpret_cast<char*>(&c) + c.particle_data_offset; }
inline char* simulator_data(Cloud& c) { return reinterpret_cast<char*>(&c) + c.simulator_data_offset; }

// Adds up to n particles at `pos` (the rest that do not fit are dropped) and
// runs the initializers on those added. They are drawn after the next simulation.
void emit(Cloud& cloud, const Matrix4x4& tm_in, const Vector3& pos, const Vector3& vel, unsigned n, Random& random,
          const Matrix4x4* bones, unsigned num_bones, Array<Vector3>& variables);

// Runs the simulators once, then the bounding box and the counts; a particle
// whose position or checked vector has no finite squared length is killed
// first, before anything draws it.
void simulate(Cloud& cloud, unsigned cloud_index, float dt, float system_relative_t, float t, const Matrix4x4& tm_in,
              const Vector3& velocity, Array<char>& events, Array<Vector3>& variables, Random& random,
              const CollisionCache& collision_cache);

// The box of the view's positions widened by the cloud's max radius; the
// empty box (FLT_MAX corners) without positions. False when a position may
// have a squared length that is not finite: the caller kills such particles
// and boxes the rest again.
bool compute_aabb(Cloud& cloud, Particles& particles);

// A plane for particle i; an index past the live particles is ignored.
void set_collision_plane(Cloud& cloud, unsigned i, unsigned id, const Vector3& normal, float offset);
// Copies at most the live count of the n vectors into the channel.
void set_channel(Cloud& cloud, unsigned channel, unsigned n, const Vector4I* values);
void debug_draw(Cloud& cloud, LineObject& lines);

}  // namespace cloud

}  // namespace kelvaron
