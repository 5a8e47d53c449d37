/*
 * Advances one cloud of particles by one operator record per call. The simulate() at the end reads
 * a kind number from the resource stream, looks it up in a table and hands the matching function a
 * SimulateData holding both streams, the particles, the clock and the emitter's transform. That
 * function takes its parameters from the resource stream, and a stateful one also steps over its
 * own bytes in the data stream, so both streams have to be walked in record order. Particle
 * channels are changed in place, and records therefore see what earlier ones wrote. Spawns,
 * collision queries and debug lines are not carried out here but packed into the event bytes, a
 * type number followed by its payload.
 */
#include "application/particle/simulators.h"

#include "application/particle/collision.h"
#include "application/particle/operator_records.h"
#include "application/particle/particle_system_events.h"
#include "application/particle/vector_program_run.h"
#include "application/story/story_curves.h"
#include "foundation/collection/stream.h"
#include "foundation/error/error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <smmintrin.h>

namespace kelvaron {
namespace particle_simulators {

namespace simulators_internal {

using particle_system_resource::NONE;
using particle_system_resource::read;
using particle_system_resource::take;
namespace records = particle_operator_records;


// State lies wherever the stateful records before it ended: read and written
// by copy.
template <class S>
char* take_state(SimulateData& d, S& s)
{
	// The stream moves on at once, so a simulator that returns early still leaves the next
	// record's state in the right place. The old position is returned for keep_state().
	char* at = d.data_stream;
	memcpy(static_cast<void*>(&s), at, sizeof(S));
	d.data_stream += sizeof(S);
	return at;
}

// Takes the address take_state() returned, not d.data_stream, which is already past the state.
// Changes to the local copy are lost without this call.
template <class S>
void keep_state(char* at, const S& s)
{
	memcpy(at, static_cast<const void*>(&s), sizeof(S));
}

// Only the lowest bit counts: 1 and 3 read as true, 0 and 2 as false.
bool flag(uint8_t b) { return (b & 1) != 0; }

// A particle count from a float, 0 below 1 and for NaN.
unsigned whole_count(float x)
{
	// Negated so that NaN, for which the comparison is false, also ends here.
	if (!(x >= 1.0f))
		return 0;
	// 4294967296 is 2^32, the first float an unsigned can't hold. Converting it would be
	// undefined, so such values saturate; 2.9 gives 2.
	return x < 4294967296.0f ? static_cast<unsigned>(x) : 0xFFFFFFFFu;
}

// The type number goes first, as it tells the reader of the bytes which payload follows.
void raise_emit(SimulateData& d, const EmitEvent& e)
{
	stream::pack(d.events, static_cast<unsigned>(EMIT_EVENT));
	stream::pack(d.events, e);
}

// Rows 0 to 2 are the transform's axes and row 3 its translation, so row(d.tm, 3) is the emitter's
// position.
Vector3 row(const Matrix4x4& m, unsigned r) { return {m.v[4 * r], m.v[4 * r + 1], m.v[4 * r + 2]}; }

}  // namespace simulators_internal

using namespace simulators_internal;

namespace lifetime_age {
struct Resource {
	unsigned age_channel;
	unsigned life_channel;
};
// A particle dies once its age exceeds its life; at exactly its life it survives this update.
// After a kill i stays where it is, since another particle may now sit in that slot, and p.n is
// read again.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Particles& p = d.particles;
	float* age = ParticlesFloat(p, r.age_channel).begin();
	const float* life = ParticlesFloat(p, r.life_channel).begin();
	const float dt = d.dt;
	const __m128 dt4 = _mm_set1_ps(dt);
	unsigned i = 0;
	while (i < p.n) {
		// Four at a time while none of the four dies. A block with a death is
		// taken one particle at a time, so that a particle moved into a killed
		// one's place is aged once, as in the plain walk.
		const unsigned n = p.n;
		// With 10 particles and no deaths, blocks start at 0 and 4, and particles 8 and 9 take the
		// single step below.
		while (i + 4 <= n) {
			const __m128 a = _mm_add_ps(_mm_loadu_ps(age + i), dt4);
			// Tested before the store: a block with a death must be left unaged, because the
			// single step ages its particles again from the stored values.
			if (_mm_movemask_ps(_mm_cmpgt_ps(a, _mm_loadu_ps(life + i))) != 0)
				break;
			_mm_storeu_ps(age + i, a);
			i += 4;
		}
		if (i >= n)
			break;
		// One particle is handled, then the outer loop tries a block again from the new i, so a
		// death costs single steps only until it has been passed.
		age[i] += dt;
		if (age[i] > life[i])
			particles::kill(p, i);
		else
			++i;
	}
}
}  // namespace lifetime_age

namespace position_integrate {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
};
// Uses the velocities as they stand now, so acceleration, wind or collision records placed earlier
// in the stream already count in this step.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	const Vector4I dt = vector4i_splat(d.dt);
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		pos[i] = multiply_and_add(vel[i], dt, pos[i]);
}
}  // namespace position_integrate

namespace position_integrate_scaled {
// The curve is read at the system's relative time when over_system is set, otherwise at each
// particle's age / life. A scale_variable of NONE stands for a factor of 1.
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned age_channel;
	unsigned life_channel;
	Curve scale;
	uint8_t over_system;
	// Keeps scale_variable on a 4-byte boundary, as part of the 104 bytes asserted near the end of
	// the file.
	uint8_t filler[3];
	unsigned scale_variable;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const float k = r.scale_variable == NONE ? 1.0f : d.variables[r.scale_variable].x;
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	const float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	// The system's time is the same for all particles, so the curve is evaluated once, ahead of
	// the loop.
	const float system_s = flag(r.over_system) ? evaluate(r.scale, d.system_relative_t) : 0.0f;
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const float s = flag(r.over_system) ? system_s : evaluate(r.scale, age[i] / life[i]);
		// With a velocity of 10, k of 2, s of 0.5 and dt of 0.1, the particle moves by 1.
		pos[i] = multiply_and_add(vel[i], vector4i_splat(k * s * d.dt), pos[i]);
	}
}
}  // namespace position_integrate_scaled

namespace velocity_accelerate {
struct Resource {
	unsigned velocity_channel;
	Vector3 acceleration;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	// The fourth lane is zero, so whatever the velocity channel holds there is left as it is.
	const Vector4I a = multiply(vector4i(r.acceleration.x, r.acceleration.y, r.acceleration.z, 0.0f), d.dt);
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		vel[i] = add(vel[i], a);
}
}  // namespace velocity_accelerate

namespace advance_frame {
struct Resource {
	unsigned frame_channel;
	unsigned age_channel;
	unsigned life_channel;
	unsigned range_min;
	unsigned range_max;
	uint8_t loop;
	uint8_t synch_to_lifetime;
	uint8_t filler[2];
	float fps;
};
// Works in one of two ways: frames step on by fps, wrapping or stopping at range_max, or the frame
// is computed afresh from age / life and the stored value is ignored.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	float* frame = ParticlesFloat(d.particles, r.frame_channel).begin();
	const float lo = static_cast<float>(r.range_min), hi = static_cast<float>(r.range_max);
	const unsigned n = d.particles.n;
	if (!flag(r.synch_to_lifetime)) {
		const float step = d.dt * r.fps;
		// The number of frames in the range, both ends included. For 4 to 7 it is 4, so a looping
		// frame of 8.2 becomes 4.2 and keeps its fraction.
		const float wrap = hi + 1.0f - lo;
		for (unsigned i = 0; i < n; ++i) {
			float f = frame[i] + step;
			if (flag(r.loop)) {
				// The integer part of f above range_max.
				if (f >= hi + 1.0f)
					f -= wrap;
			} else if (f > hi) {
				// Without looping the animation holds at range_max itself.
				f = hi;
			}
			frame[i] = f;
		}
		return;
	}
	const float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	for (unsigned i = 0; i < n; ++i) {
		const float u = age[i] / life[i];
		// Runs from lo - 0.5 at birth to hi + 0.5 at the end of life, and the next line clamps it
		// to the range. For 0 to 3, u = 0 gives -0.5 and so 0, u = 0.5 gives 1.5, and u = 1 gives
		// 3.5 and so 3.
		const float f = (hi + 1.0f) * u + lo * (1.0f - u) - 0.5f;
		frame[i] = f > hi ? hi : (lo > f ? lo : f);
	}
}
}  // namespace advance_frame

namespace integrate_float_scaled {
// Despite their names, the position and velocity channels hold single floats here: a value and its
// rate of change per second.
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned age_channel;
	unsigned life_channel;
	Curve scale;
};
// The curve scales the rate over each particle's own life, so a curve value of 0 freezes the value
// for that part of the life.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	float* value = ParticlesFloat(d.particles, r.position_channel).begin();
	const float* rate = ParticlesFloat(d.particles, r.velocity_channel).begin();
	const float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		value[i] += evaluate(r.scale, age[i] / life[i]) * rate[i] * d.dt;
}
}  // namespace integrate_float_scaled

namespace integrate_float {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	float* value = ParticlesFloat(d.particles, r.position_channel).begin();
	const float* rate = ParticlesFloat(d.particles, r.velocity_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		value[i] += rate[i] * d.dt;
}
}  // namespace integrate_float

namespace fast_forward_static {
struct Resource {
	unsigned age_channel;
	unsigned life_channel;
	unsigned velocity_channel;
	float velocity_threshold_squared;
	float start_time;
	float end_time;
	float speed;
};
// Makes slow particles age faster. Only the extra (speed - 1) * dt is added, since lifetime_age
// adds the plain dt: with both records a speed of 3 ages a particle by 3 * dt, and a speed of 1
// changes nothing.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		// The last end_time seconds of a life are left at normal pace.
		const float end = life[i] - r.end_time;
		if (get_x(dot(vel[i], vel[i])) < r.velocity_threshold_squared && age[i] > r.start_time && age[i] < end) {
			const float a = age[i] + (r.speed - 1.0f) * d.dt;
			// Stops the jump at that limit. With a life of 10 and an end_time of 2 the limit is 8:
			// at age 7.95, speed 5 and dt 0.1 the sum would be 8.35, and 8 is stored.
			age[i] = a > end ? end : a;
		}
	}
}
}  // namespace fast_forward_static

namespace debug_draw {
struct Resource {
	unsigned position_channel;
	unsigned last_position_channel;
};
// Packs one line per particle, from where it was at the last call to where it is now. An empty
// cloud raises no event at all.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const unsigned n = d.particles.n;
	if (n == 0)
		return;
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* last = ParticlesVector4I(d.particles, r.last_position_channel).begin();
	stream::pack(d.events, static_cast<unsigned>(DEBUG_LINES_EVENT));
	// The count must equal the number of pairs packed below, as it is what tells the reader where
	// the event ends.
	stream::pack(d.events, n);
	for (unsigned i = 0; i < n; ++i) {
		stream::pack(d.events, vector3(last[i]));
		stream::pack(d.events, vector3(pos[i]));
		// Set only after the old position has been packed; the next line starts here.
		last[i] = pos[i];
	}
}
}  // namespace debug_draw

namespace ray {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned size_channel;
	unsigned from_variable;
	unsigned to_variable;
};
// Lays every particle along the segment between two variables, computed afresh at each update.
// From (0, 0, 0) to (4, 0, 0) the position is (2, 0, 0), the velocity (2, 0, 0) and the size 4.
// The velocity channel thus holds half the segment and not a speed.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector3 from = d.variables[r.from_variable];
	const Vector3 to = d.variables[r.to_variable];
	const Vector3 mid = (from + to) * 0.5f;
	const Vector3 half = (to - from) * 0.5f;
	const float size = length(to - from);
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	float* sizes = ParticlesFloat(d.particles, r.size_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		pos[i] = vector4i(mid.x, mid.y, mid.z, 0.0f);
		vel[i] = vector4i(half.x, half.y, half.z, 0.0f);
		sizes[i] = size;
	}
}
}  // namespace ray

namespace copy_variable_to_float {
struct Resource {
	unsigned dest_channel;
	unsigned variable;
	unsigned component;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector3 v = d.variables[r.variable];
	// Any component other than 0 or 1 selects z.
	const float value = r.component == 0 ? v.x : (r.component == 1 ? v.y : v.z);
	float* dest = ParticlesFloat(d.particles, r.dest_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		dest[i] = value;
}
}  // namespace copy_variable_to_float

namespace scale_float {
struct Resource {
	unsigned dest_channel;
	unsigned scale_by_channel;
};
// Multiplies in place, so the effect compounds from update to update unless another record writes
// dest in between: scaled by 0.5, an 8 becomes 4 and then 2.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	float* dest = ParticlesFloat(d.particles, r.dest_channel).begin();
	const float* by = ParticlesFloat(d.particles, r.scale_by_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i)
		dest[i] *= by[i];
}
}  // namespace scale_float

namespace rate_spawn {
struct Resource {
	unsigned position_channel;
	unsigned spawn_channel;
	float particles_per_second;
	unsigned cloud;
	unsigned velocity_channel;
	float inherit_velocity_factor;
};
// Each particle is a spawner with its own running fraction in the spawn channel. At 30 per second
// and a dt of 0.05 it gains 1.5, emits 1 and keeps 0.5; the next update brings it to 2, so it
// emits 2 and keeps nothing. Carrying the rest over holds the rate whatever the frame time.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	float* spawn = ParticlesFloat(d.particles, r.spawn_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const float a = spawn[i] + d.dt * r.particles_per_second;
		spawn[i] = a;
		// A sum of exactly 1 waits for the next update.
		if (a > 1.0f) {
			const unsigned count = whole_count(a);
			raise_emit(d, EmitEvent(r.cloud, vector3(pos[i]), vector3(vel[i]) * r.inherit_velocity_factor, count));
			spawn[i] -= static_cast<float>(count);
		}
	}
}
}  // namespace rate_spawn

namespace trail_spawn {
struct Resource {
	unsigned position_channel;
	unsigned last_position_channel;
	float particles_per_meter;
	unsigned cloud;
	unsigned velocity_channel;
	float inherit_velocity_scale;
};
// However far a particle jumps in one frame, it lays at most this many trail
// points: far jumps would otherwise fill the event bytes without bound, and
// once d is large enough that d - spacing == d, never stop.
constexpr unsigned MAX_POINTS_PER_FRAME = 65536;
// Lays points at even distances along each particle's path. last_position is the last point laid
// and not the last frame's position, so distance too short for a point is carried into later
// updates.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const float spacing = 1.0f / r.particles_per_meter;
	// A density of 0 or less, or none at all, lays no trail.
	if (!(spacing > 0.0f) || !std::isfinite(spacing))
		return;
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	Vector4I* last = ParticlesVector4I(d.particles, r.last_position_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const Vector4I delta = subtract(pos[i], last[i]);
		float dist = std::sqrt(get_x(dot(delta, delta)));
		const Vector3 v = vector3(vel[i]) * r.inherit_velocity_scale;
		for (unsigned k = 0; dist > spacing && k < MAX_POINTS_PER_FRAME; ++k) {
			// The share of the remaining way that is one spacing long. With last at 0, the
			// particle at 1 and a spacing of 0.4, points fall at 0.4 and 0.8, and the 0.2 left
			// over waits.
			const float u = spacing / dist;
			const Vector4I at = add(multiply(last[i], 1.0f - u), multiply(pos[i], u));
			raise_emit(d, EmitEvent(r.cloud, vector3(at), v, 1));
			// Moves on point by point, so that a particle stopped by the limit goes on from there
			// in the next update.
			last[i] = at;
			dist -= spacing;
		}
	}
}
}  // namespace trail_spawn

namespace rate_emitter {
struct Resource {
	float rate_min;
	float rate_max;
	Curve scale;
	unsigned cloud;
};
// emitted and wanted are running totals since the state began. Their difference is what is still
// owed, so fractions are never dropped between updates.
struct Data {
	unsigned emitted;
	float wanted;
	float current_rate;
};
float draw_rate(SimulateData& d, const Resource& r)
{
	// Scales a 32-bit draw to 0 to 1. The largest draws round up to 2^32 as floats, so 1 itself
	// can occur.
	const float u = static_cast<float>(d.random.next()) * 0x1p-32f;
	return r.rate_min + (r.rate_max - r.rate_min) * u;
}
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Data s;
	char* at = take_state(d, s);
	// Covers a rate that is still zero, as in zeroed state, and NaN through the negated test.
	if (!(s.current_rate > 0.0f))
		s.current_rate = draw_rate(d, r);
	s.wanted += s.current_rate * evaluate(r.scale, d.system_relative_t) * d.dt;
	// With 7.6 wanted and 6 emitted, 1 is due and 0.6 stays owed.
	const unsigned n = whole_count(s.wanted - static_cast<float>(s.emitted));
	s.emitted += n;
	if (n != 0) {
		// A new rate is drawn after each emission and not at each update, so the spacing between
		// emissions varies while a single wait runs at one rate.
		s.current_rate = draw_rate(d, r);
		raise_emit(d, EmitEvent(r.cloud, row(d.tm, 3), d.velocity, n));
	}
	keep_state(at, s);
}
}  // namespace rate_emitter

namespace burst_emitter {
constexpr unsigned MAX_BURSTS = 10;
struct Burst {
	float time;
	int particles;
};
struct Resource {
	Burst bursts[MAX_BURSTS];
	unsigned cloud;
};
struct Data {
	unsigned fired_bursts;
	float t;
};
// Fires at most one burst per update, in array order, since a burst is looked at only after the
// one before it has fired. With times 0 and 0.5 and a dt of 1, the first update fires burst 0 and
// the second burst 1. The clock is the record's own t, not d.t.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Data s;
	char* at = take_state(d, s);
	s.t += d.dt;
	// The count has to be tested first: once all slots have fired, it would index past the array.
	if (s.fired_bursts < MAX_BURSTS && s.t > r.bursts[s.fired_bursts].time) {
		raise_emit(d, EmitEvent(r.cloud, row(d.tm, 3), d.velocity, static_cast<unsigned>(r.bursts[s.fired_bursts].particles)));
		s.fired_bursts += 1;
	}
	keep_state(at, s);
}
}  // namespace burst_emitter

namespace query_vector_field {
struct Resource {
	unsigned position_channel;
	unsigned output_channel;
	IdString32 vector_field;
};
// Only asks for the field's values and writes no channel itself. The event names the cloud and the
// output channel, and carries the bounding box of the particles followed by their positions.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const unsigned n = d.particles.n;
	if (n == 0)
		return;
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	// The box starts from the first particle, which is why an empty cloud has to return above.
	Vector4I lo = pos[0], hi = pos[0];
	for (unsigned i = 1; i < n; ++i) {
		lo = min(lo, pos[i]);
		hi = max(hi, pos[i]);
	}
	stream::pack(d.events, static_cast<unsigned>(QUERY_VECTOR_FIELD_EVENT));
	stream::pack(d.events, QueryVectorFieldEvent(d.cloud_index, r.output_channel, r.vector_field, vector3(lo), vector3(hi), n));
	// 16 bytes are one Vector4I. The n packed in the event gives the length of this tail.
	stream::pack_bytes(d.events, pos, 16 * n);
}
}  // namespace query_vector_field

namespace vector_language_program {
// Has no Resource of its own: the resource stream is handed to the program's run() as it stands.
// Scalars are spread over all four lanes, and the transform's rows get a fourth lane of 0.
void simulate(SimulateData& d)
{
	const Matrix4x4& tm = d.tm;
	const vector_program_run::Global globals[] = {
	    {IdString32("dt"), vector4(d.dt, d.dt, d.dt, d.dt)},
	    {IdString32("t"), vector4(d.t, d.t, d.t, d.t)},
	    {IdString32("tm_x"), vector4(tm.v[0], tm.v[1], tm.v[2], 0.0f)},
	    {IdString32("tm_y"), vector4(tm.v[4], tm.v[5], tm.v[6], 0.0f)},
	    {IdString32("tm_z"), vector4(tm.v[8], tm.v[9], tm.v[10], 0.0f)},
	    {IdString32("tm_t"), vector4(tm.v[12], tm.v[13], tm.v[14], 0.0f)},
	};
	// The final 6 is the number of globals above and has to change with them.
	vector_program_run::run(d.resource_stream, d.particles, 0, d.particles.n, globals, 6);
}
}  // namespace vector_language_program


namespace simulators_internal {

// The noise's own generator: a 32-bit linear congruential step per draw.
struct NoiseDraws {
	uint32_t state;
	// The unsigned arithmetic wraps modulo 2^32. Equal starting states give equal draws, which is
	// what lets the noise functions below do without stored values.
	uint32_t next()
	{
		state = state * 1664525u + 1013904223u;
		return state;
	}
	// In [-1, 1].
	float signed_value() { return -1.0f + 2.0f * (static_cast<float>(next()) * 0x1p-32f); }
};

// The processor's truncating conversions: out-of-range values and NaN give
// the integer indefinite (INT_MIN), never an undefined conversion.
int32_t truncated_i32(float x) { return _mm_cvttss_si32(_mm_set_ss(x)); }
// Goes through 64 bits so that values from 2^31 up to 2^32 survive: 3000000000 stays itself.
// Negative values wrap, and NaN gives 0, the low half of the 64-bit indefinite.
uint32_t truncated_u32(float x) { return static_cast<uint32_t>(_mm_cvttss_si64(_mm_set_ss(x))); }

// Sets the fourth lane to 0, so a channel written through it loses whatever that lane held.
Vector4I lanes(const Vector3& v) { return vector4i(v.x, v.y, v.z, 0.0f); }

}  // namespace simulators_internal

namespace wind {
// Depends on nothing but a ^ b, so the same step and seed give the same gust again. The result
// lies in the x-y plane, as z is 0.
Vector3 noise(uint32_t a, uint32_t b)
{
	NoiseDraws g{a ^ b};
	const float x = g.signed_value();
	const float y = g.signed_value();
	return {x, y, 0.0f};
}
// Blends the noise of two neighbouring whole steps, with a weight that is flat at both ends so
// that the wind has no kinks. At t = 2.5 it is the even mean of steps 2 and 3; at 2.25 step 3
// weighs 0.15625.
Vector3 smooth_noise(float t, uint32_t seed)
{
	const int32_t i = truncated_i32(t);
	const float f = t - static_cast<float>(i);
	const float s = f * f * (3.0f - 2.0f * f);
	const uint32_t u = static_cast<uint32_t>(i);
	// The step is added in unsigned, where it wraps instead of overflowing.
	return noise(u, seed) * (1.0f - s) + noise(u + 1u, seed) * s;
}
// Each octave mixes its index into the seed and so gets noise of its own. Both arrays must hold at
// least octaves entries.
Vector3 wind(float t, unsigned octaves, const float* amplitude, const float* frequency, uint32_t seed)
{
	Vector3 w{0.0f, 0.0f, 0.0f};
	for (unsigned i = 0; i < octaves; ++i)
		w = w + smooth_noise(t * frequency[i], i ^ seed) * amplitude[i];
	return w;
}
struct Resource {
	unsigned velocity_channel;
	unsigned age_channel;
	unsigned life_channel;
	float wind_coefficient;
	float amplitude[OCTAVES];
	float frequency[OCTAVES];
	float particle_jitter_amplitude;
	Vector3 base_wind;
	Curve scale;
};
struct Data {
	float t;
	uint32_t seed;
};
// Pulls each velocity towards a target made of the emitter's base wind, gusts shared by the whole
// cloud and a jitter for each particle.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Data s;
	char* at = take_state(d, s);
	// A clock of 0 marks state that has not run yet, so the seed is drawn before the clock moves.
	// It is then kept, as a new seed would make the wind jump.
	if (s.t == 0.0f)
		s.seed = global_random().next();
	s.t += d.dt;
	keep_state(at, s);
	const Vector3 w = wind(s.t, OCTAVES, r.amplitude, r.frequency, s.seed);
	// The base wind is given along the emitter's axes and turned with it, while the gusts stay in
	// world axes.
	const Vector3 b = row(d.tm, 0) * r.base_wind.x + row(d.tm, 1) * r.base_wind.y + row(d.tm, 2) * r.base_wind.z;
	const Vector4I target_wind = lanes(w + b);
	// Capped at 1 so that a long frame reaches the target instead of overshooting it: a
	// coefficient of 5 gives 0.5 at a dt of 0.1, and 2.5, cut to 1, at 0.5.
	const float k = std::min(r.wind_coefficient * d.dt, 1.0f);
	// Whole seconds of the wind's clock, so each particle's jitter holds for a second and then
	// changes.
	const uint32_t second = static_cast<uint32_t>(truncated_i32(s.t));
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	const float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		// The slot index is the key: it stays with the slot and differs between
		// neighbours, where an address would differ from run to run.
		const Vector3 jitter = noise(second, i ^ s.seed) * r.particle_jitter_amplitude;
		const Vector4I target = add(target_wind, lanes(jitter));
		vel[i] = multiply_and_add(subtract(target, vel[i]), vector4i_splat(k * evaluate(r.scale, age[i] / life[i])), vel[i]);
	}
}
}  // namespace wind

namespace air_resistance {
// A stepwise noise that holds its value for a whole noise_period: with a period of 0.5, every t
// from 1 up to 1.5 falls in step 2. The seed is the particle's slot, which gives neighbours
// different values.
Vector4I noise(const Resource& r, float t, uint32_t seed)
{
	NoiseDraws g{truncated_u32(t / r.noise_period) ^ seed};
	g.next();
	const float x = g.signed_value() * r.noise_amplitude;
	const float y = g.signed_value() * r.noise_amplitude;
	return vector4i(x, y, 0.0f, 0.0f);
}
// Like wind, pulls velocities towards a target, but the wind is read from a channel and can differ
// from particle to particle.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector4I k = vector4i_splat(r.wind_coefficient * d.dt);
	const Vector4I* wind_vel = ParticlesVector4I(d.particles, r.wind_velocity_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const Vector4I target = add(wind_vel[i], noise(r, d.t, i));
		vel[i] = multiply_and_add(subtract(target, vel[i]), k, vel[i]);
	}
}
}  // namespace air_resistance

namespace spiral {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned spiral_rotation_channel;
	unsigned spiral_speed_channel;
	unsigned life_channel;
	unsigned age_channel;
	Curve scale;
	// Any non-zero value counts here, unlike the flag bytes, of which only the lowest bit is read.
	int32_t over_system;
};
// q v q* for q = (u, w), written out so that a quaternion of a scaled
// transform's axis, not of unit length, turns as it is.
Vector3 turned(const Vector3& u, float w, const Vector3& v)
{
	return v * (w * w - dot(u, u)) + u * (2.0f * dot(u, v)) + cross(u, v) * (2.0f * w);
}
// Turns positions and velocities about the emitter's z axis through its origin. Velocities have to
// turn by the same rotation, or they would go on pointing where the particle was heading before.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const float s0 = evaluate(r.scale, d.system_relative_t);
	const Vector3 origin = row(d.tm, 3), ax = row(d.tm, 0), ay = row(d.tm, 1), az = row(d.tm, 2);
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	const float* rotation = ParticlesFloat(d.particles, r.spiral_rotation_channel).begin();
	const float* speed = ParticlesFloat(d.particles, r.spiral_speed_channel).begin();
	const float* age = ParticlesFloat(d.particles, r.age_channel).begin();
	const float* life = ParticlesFloat(d.particles, r.life_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const Vector3 dp = vector3(pos[i]) - origin;
		// The offset's parts along the x and y axes, whose length is the distance from the
		// spiral's axis.
		const float lx = dot(dp, ax), ly = dot(dp, ay);
		float radius = std::sqrt(lx * lx + ly * ly);
		if (radius < 1.0f)
			radius = 1.0f;
		const float s = r.over_system != 0 ? s0 : evaluate(r.scale, age[i] / life[i]);
		// spiral_rotation is an angular speed and spiral_speed a speed along the circle: 6 at a
		// radius of 3 adds 2 radians per second. The radius is at least 1, which keeps this
		// quotient bounded close to the axis.
		const float theta = s * (rotation[i] + speed[i] / radius) * d.dt;
		// A quaternion holds the sine and cosine of half the angle.
		const Vector3 u = az * std::sin(theta * 0.5f);
		const float w = std::cos(theta * 0.5f);
		pos[i] = lanes(origin + turned(u, w, dp));
		vel[i] = lanes(turned(u, w, vector3(vel[i])));
	}
}
}  // namespace spiral

namespace warp_box {
struct Resource {
	unsigned position_channel;
	Vector3 min;
	Vector3 max;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector3 t = row(d.tm, 3);
	const __m128 lo = lanes(r.min + t).v, hi = lanes(r.max + t).v;
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		__m128 p = pos[i].v;
		p = _mm_blendv_ps(p, hi, _mm_cmplt_ps(p, lo));
		p = _mm_blendv_ps(p, lo, _mm_cmpgt_ps(p, hi));
		pos[i] = {p};
	}
}
}  // namespace warp_box

namespace local_space {
struct Resource {
	unsigned position_channel;
	unsigned tangent_channel;
	unsigned binormal_channel;
	unsigned velocity_channel;
};
struct Data {
	uint8_t valid_last_tm;
	uint8_t filler[3];
	Matrix4x4 last_tm;
};
// For directions, which must not pick up the translation. A channel of NONE is one the cloud does
// not have, and is skipped.
void turn_channel(SimulateData& d, unsigned channel, const Matrix4x4& m)
{
	if (channel == NONE)
		return;
	for (Vector4I& v : ParticlesVector4I(d.particles, channel))
		v = lanes(transform_without_translation(m, vector3(v)));
}
// Carries the particles along with the emitter by applying the emitter's movement since the last
// update to them.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Data s;
	char* at = take_state(d, s);
	// There is no earlier transform to compare with on the first run, so it is only remembered and
	// the particles stay put.
	if (!flag(s.valid_last_tm)) {
		s.valid_last_tm = 1;
		s.last_tm = d.tm;
		keep_state(at, s);
		return;
	}
	// Vectors multiply from the left, so this takes a point into the old local space first and out
	// through the new transform.
	const Matrix4x4 m = inverse(s.last_tm) * d.tm;
	s.last_tm = d.tm;
	keep_state(at, s);
	for (Vector4I& p : ParticlesVector4I(d.particles, r.position_channel))
		p = lanes(transform(m, vector3(p)));
	turn_channel(d, r.tangent_channel, m);
	turn_channel(d, r.binormal_channel, m);
	turn_channel(d, r.velocity_channel, m);
}
}  // namespace local_space


namespace plane_collision {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	float offset;
	float restitution;
	float friction;
};
// Bounces off a horizontal plane at the emitter's height plus offset. Only the velocity changes: a
// particle below the plane is not lifted, and one already rising is left alone, so it is not
// reflected again on its way out. With restitution 0.5 and friction 0.2, a fall at 10 becomes a
// rise of 10 * 0.5 * 0.8 = 4.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const float h = d.tm.v[14] + r.offset;
	const Vector4I f = vector4i_splat(1.0f - r.friction);
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		alignas(16) float v[4];
		_mm_store_ps(v, vel[i].v);
		if (h > get_z(pos[i]) && v[2] < 0.0f)
			vel[i] = {_mm_mul_ps(_mm_setr_ps(v[0], v[1], -v[2] * r.restitution, v[3]), f.v)};
	}
}
}  // namespace plane_collision

namespace grid_collision {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned bounces_channel;
	float restitution;
	float friction;
	float offset;
	float grid_size;
	unsigned grid_cells;
	int32_t max_bounces;
};
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// The state is a pointer, followed by the grid's own room at the next 8-byte boundary. A null
	// pointer means the grid has not been set up.
	char* at = d.data_stream;
	CollisionGrid* grid;
	memcpy(static_cast<void*>(&grid), at, sizeof(grid));
	// The grid keeps its own room after the pointer, so that a later record's
	// state never shares its bytes. The area starts 16-byte aligned, so the
	// address is aligned as the offset is.
	char* record = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + records::GRID_POINTER_SIZE + 7) & ~uintptr_t(7));
	// Moved before any return, so that later records find their state even when this one does
	// nothing. Each of the grid_cells * grid_cells cells takes 4 bytes, and the product is formed
	// in size_t so it does not overflow 32 bits.
	d.data_stream = record + records::GRID_RECORD_SIZE + 4 * size_t(r.grid_cells) * r.grid_cells;
	// The loader refuses grids of fewer than 2 cells; one that got here anyway
	// collides with nothing.
	if (r.grid_cells < records::MIN_GRID_CELLS)
		return;
	// The grid is built inside the data stream and the stored pointer leads into those same bytes,
	// so the state can't be moved to another address afterwards. The heights are asked for once,
	// by the event, and the grid stays where the emitter was at this moment.
	if (!grid) {
		grid = reinterpret_cast<CollisionGrid*>(record);
		initialize(*grid, d.tm.v[12], d.tm.v[13], r.grid_size, r.grid_cells);
		memcpy(at, static_cast<const void*>(&grid), sizeof(grid));
		stream::pack(d.events, static_cast<unsigned>(SAMPLE_COLLISION_EVENT));
		stream::pack(d.events, SampleCollisionEvent(grid, d.tm.v[14]));
	}
	const float f = 1.0f - r.friction;
	// Adding f cancels the normal part that keep leaves in, so friction slows only the motion
	// along the surface. With restitution 0.5 and friction 0.2, a fall at 10 on flat ground gives
	// 0.8 * -10 + 1.3 * 10 = 5 upwards.
	const Vector4I keep = vector4i_splat(f), reflect = vector4i_splat(r.restitution + f);
	const float max_bounces = static_cast<float>(r.max_bounces);
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	float* bounces = ParticlesFloat(d.particles, r.bounces_channel).begin();
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		// A particle that has used up its bounces falls through from then on; with max_bounces at
		// 0 none collides.
		if (!(bounces[i] < max_bounces))
			continue;
		const CollisionPoint cp = sample(*grid, get_x(pos[i]), get_y(pos[i]));
		const float ground = cp.z + r.offset;
		if (!(ground > get_z(pos[i]) && get_z(vel[i]) < 0.0f))
			continue;
		const Vector4I normal = lanes(cp.normal);
		const Vector4I vn = multiply(normal, dot(vel[i], normal));
		vel[i] = subtract(multiply(keep, vel[i]), multiply(reflect, vn));
		bounces[i] += 1.0f;
	}
}
}  // namespace grid_collision

namespace query_collision {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned collision_plane_normal_channel;
	unsigned collision_plane_offset_channel;
	float queries_per_frame;
};
// Has two independent halves: a few random particles ask for a collision query through events, and
// then every particle without a plane looks in the collision cache, whether or not it was one of
// those that asked.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const unsigned n = d.particles.n;
	const float whole = std::trunc(r.queries_per_frame);
	const float frac = r.queries_per_frame - whole;
	const float u = static_cast<float>(d.random.next()) * 0x1p-32f;
	uint64_t count = whole_count(whole);
	// The fraction is met on average: 2.3 queries per frame make 2, and a third in about 30 of 100
	// updates.
	if (u < frac)
		count += 1;
	// Also brings the count to 0 for an empty cloud, so the loop never indexes a particle that
	// isn't there.
	if (count > n)
		count = n;
	const Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	const Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	for (uint64_t k = 0; k < count; ++k) {
		// In double the 32-bit draw is exact and stays below 1, so i stays below n. A float could
		// round up to 1 and index one past the end. The same particle may be drawn twice.
		const double u2 = static_cast<double>(d.random.next()) * 0x1p-32;
		const unsigned i = static_cast<unsigned>(static_cast<double>(n) * u2);
		stream::pack(d.events, static_cast<unsigned>(QUERY_COLLISION_EVENT));
		stream::pack(d.events, QueryCollisionEvent(d.cloud_index, i, vector3(pos[i]), vector3(vel[i])));
	}
	Vector4I* normal = ParticlesVector4I(d.particles, r.collision_plane_normal_channel).begin();
	float* offset = ParticlesFloat(d.particles, r.collision_plane_offset_channel).begin();
	for (unsigned i = 0; i < n; ++i) {
		// EMPTY_HEIGHT marks a particle with no known plane. It is an assigned marker and not a
		// computed value, so an exact comparison is right.
		if (offset[i] != collision_grid::EMPTY_HEIGHT)
			continue;
		const QueryResult q = query_cache(d.collision_cache, vector3(pos[i]), vector3(vel[i]));
		if (q.hit) {
			normal[i] = lanes(q.normal);
			offset[i] = q.offset;
		}
	}
}
}  // namespace query_collision

namespace collision_resolution {
// Only ROTATION_2D makes a difference here: the spin channel is touched in that mode alone.
enum RotationMode : unsigned { NO_ROTATION = 0, ROTATION_2D = 1, ROTATION_3D = 2 };
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	unsigned collision_plane_normal_channel;
	unsigned collision_plane_offset_channel;
	unsigned spin_channel;
	unsigned size_channel;
	unsigned rotation_mode;
	float restitution;
	float friction;
};
// One radius above the plane, and a millimetre more.
constexpr float REST_MARGIN = 0.001f;
// Contact is tested this much beyond the resting distance, so that a particle placed exactly at
// rest still counts as touching in the next update.
constexpr float CONTACT_BAND = 0.001f;
constexpr float RESTING_SPEED_SQUARED = 1.0f;
// For a unit normal, a surface tilted by less than about 37 degrees counts as floor.
constexpr float FLOOR_NORMAL_Z = 0.8f;
// Negative because it is measured along the normal, and motion into the plane runs against it.
constexpr float HARD_IMPACT_SPEED = -1.0f;
// Resolves contact with the plane that query_collision stored for each particle. A slow particle
// on a floor settles and keeps its plane; one moving into the plane slides or bounces and gives
// its plane up; one moving away is left untouched.
void simulate(SimulateData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const float f = 1.0f - r.friction;
	const bool spins = r.rotation_mode == ROTATION_2D;
	Vector4I* pos = ParticlesVector4I(d.particles, r.position_channel).begin();
	Vector4I* vel = ParticlesVector4I(d.particles, r.velocity_channel).begin();
	Vector4I* normal = ParticlesVector4I(d.particles, r.collision_plane_normal_channel).begin();
	float* offset = ParticlesFloat(d.particles, r.collision_plane_offset_channel).begin();
	const float* size = ParticlesFloat(d.particles, r.size_channel).begin();
	float* spin = spins ? ParticlesFloat(d.particles, r.spin_channel).begin() : nullptr;
	for (unsigned i = 0, n = d.particles.n; i < n; ++i) {
		const Vector4I p = pos[i], v = vel[i], nv = normal[i];
		const float s = size[i];
		// The plane is where dot(p, normal) equals offset, and size is a diameter. With an offset
		// of 1 and a size of 0.2 the centre rests at 1.101, and contact begins below 1.102.
		const float rest = offset[i] + s * 0.5f + REST_MARGIN;
		const float band = rest + CONTACT_BAND;
		const float dist = get_x(dot(p, nv));
		if (!(dist < band))
			continue;
		// Moves the centre along the normal to exactly the resting distance.
		const Vector4I pushed = multiply_and_add(nv, vector4i_splat(rest - dist), p);
		if (get_x(dot(v, v)) < RESTING_SPEED_SQUARED && get_z(nv) > FLOOR_NORMAL_Z) {
			vel[i] = multiply(v, f);
			pos[i] = pushed;
			if (spins)
				spin[i] = 0.0f;
			continue;
		}
		const float vn = get_x(dot(v, nv));
		if (!(vn < 0.0f))
			continue;
		const Vector4I vt = subtract(v, multiply(nv, vn));
		// Spin follows the tangential speed along x, and smaller particles turn faster.
		if (spins)
			spin[i] = (-r.friction * get_x(vt)) / s;
		// A soft impact loses its normal part and slides on; otherwise it bounces: with
		// restitution 0.5, a vn of -4 turns into 2 away from the plane, while -0.5 turns into 0.
		if (vn > HARD_IMPACT_SPEED)
			vel[i] = multiply(vt, f);
		else
			vel[i] = subtract(multiply(vt, f), multiply(nv, vn * r.restitution));
		pos[i] = pushed;
		normal[i] = vector4i(0.0f, 0.0f, 1.0f, 0.0f);
		// Forgets the plane, so that query_collision looks for a new one: after the impact the
		// particle may be heading for another surface.
		offset[i] = collision_grid::EMPTY_HEIGHT;
	}
}
}  // namespace collision_resolution

namespace simulators_internal {

// These structs are copied straight out of byte streams, so their sizes are part of the data's
// layout. A size that drifted would shift the reading of each record after it.
static_assert(sizeof(lifetime_age::Resource) == 8 && sizeof(position_integrate_scaled::Resource) == 104 &&
              sizeof(velocity_accelerate::Resource) == 16 && sizeof(advance_frame::Resource) == 28 &&
              sizeof(integrate_float_scaled::Resource) == 96 && sizeof(rate_spawn::Resource) == 24 &&
              sizeof(trail_spawn::Resource) == 24 && sizeof(rate_emitter::Resource) == 92 &&
              sizeof(rate_emitter::Data) == 12 && sizeof(burst_emitter::Resource) == 84 &&
              sizeof(burst_emitter::Data) == 8 && sizeof(fast_forward_static::Resource) == 28 &&
              sizeof(debug_draw::Resource) == 8 && sizeof(ray::Resource) == 20 &&
              sizeof(copy_variable_to_float::Resource) == 12 && sizeof(scale_float::Resource) == 8 &&
              sizeof(integrate_float::Resource) == 8 && sizeof(query_vector_field::Resource) == 12 &&
              sizeof(wind::Resource) == 144 && sizeof(wind::Data) == 8 && sizeof(air_resistance::Resource) == 20 &&
              sizeof(spiral::Resource) == 108 && sizeof(warp_box::Resource) == 28 &&
              sizeof(local_space::Resource) == 16 && sizeof(local_space::Data) == 68 &&
              sizeof(plane_collision::Resource) == 20 && sizeof(grid_collision::Resource) == 36 &&
              sizeof(query_collision::Resource) == 20 && sizeof(collision_resolution::Resource) == 36);

// Indexed by the kind number in the resource stream, so an entry's position must equal its id. A
// new kind goes at the end, and NUM_SIMULATOR_KINDS grows with it.
const SimulatorType types[records::NUM_SIMULATOR_KINDS] = {
    {0, lifetime_age::simulate},
    {1, position_integrate::simulate},
    {2, position_integrate_scaled::simulate},
    {3, velocity_accelerate::simulate},
    {4, advance_frame::simulate},
    {5, integrate_float_scaled::simulate},
    {6, plane_collision::simulate},
    {7, rate_spawn::simulate},
    {8, trail_spawn::simulate},
    {9, wind::simulate},
    {10, warp_box::simulate},
    {11, rate_emitter::simulate},
    {12, burst_emitter::simulate},
    {13, grid_collision::simulate},
    {14, fast_forward_static::simulate},
    {15, debug_draw::simulate},
    {16, local_space::simulate},
    {17, ray::simulate},
    {18, copy_variable_to_float::simulate},
    {19, scale_float::simulate},
    {20, spiral::simulate},
    {21, query_collision::simulate},
    {22, collision_resolution::simulate},
    {23, integrate_float::simulate},
    {24, query_vector_field::simulate},
    {25, air_resistance::simulate},
    {26, vector_language_program::simulate},
};

}  // namespace simulators_internal

// Runs the one record at the head of the resource stream. False means an unknown kind: the size of
// its parameters is then unknown too, so the stream can't be moved past it to the next record.
bool simulate(unsigned cloud_index, const char*& resource_stream, char*& data_stream, Particles& particles, float dt,
              float system_relative_t, float t, const Matrix4x4& tm, const Vector3& velocity, Array<char>& events,
              Array<Vector3>& variables, Random& random, const CollisionCache& collision_cache)
{
	const unsigned type_id = read<unsigned>(resource_stream);
	// Steps over the kind number before SimulateData is built, so that the simulator's first take
	// starts at its own Resource.
	resource_stream += 4;
	SimulateData data(cloud_index, resource_stream, data_stream, particles, dt, system_relative_t, t, tm, velocity,
	                  events, variables, random, collision_cache);
	// Has to come before the table is indexed, as the number comes straight from the stream.
	if (type_id >= records::NUM_SIMULATOR_KINDS) {
		KV_ASSERT_TEXT(false, "type.id == type_id", "");
		return false;
	}
	const SimulatorType& type = types[type_id];
	KV_ASSERT_TEXT(type.id == type_id, "type.id == type_id", "");
	type.simulate(data);
	return true;
}

}  // namespace particle_simulators
}  // namespace kelvaron
