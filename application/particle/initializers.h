#pragma once
// The operators that give newly emitted particles their first channel values.
// Each record of a cloud's initializer stream is a kind id and the kind's
// record; the dispatcher runs one record over the n new particles, which are
// the last n of the view, and leaves the cursor after it.

#include "application/particle/particles.h"
#include "foundation/collection/array.h"
#include "foundation/math/random.h"

namespace kelvaron {
namespace particle_initializers {

struct InitializeData {
	InitializeData(const char*& resource_stream, Particles& particles, unsigned n, const Matrix4x4& tm,
	               const Vector3& vel, Random& random, const Matrix4x4* bones, unsigned num_bones, Vector3* variables)
	    : resource_stream(resource_stream), particles(particles), n(n), tm(tm), vel(vel), random(random), bones(bones),
	      num_bones(num_bones), variables(variables)
	{
	}
	const char*& resource_stream;
	Particles& particles;
	unsigned n;
	const Matrix4x4& tm;
	const Vector3& vel;
	Random& random;
	// The world matrices of the linked graph's nodes, or null; num_bones of them.
	const Matrix4x4* bones;
	unsigned num_bones;
	Vector3* variables;
};

struct InitializerType {
	unsigned id;
	void (*initialize)(InitializeData& data);
};

// Runs the record at the cursor. False when its kind id names no kind (an
// assertion): the stream cannot be read past it.
bool initialize(const char*& resource_stream, Particles& particles, unsigned n, const Matrix4x4& tm,
                const Vector3& vel, Random& random, const Matrix4x4* bones, unsigned num_bones,
                Array<Vector3>& variables);

// The draws every kind takes from the system's generator.
float unit_draw(Random& random);
float range_draw(Random& random, float a, float b);
int whole_number_draw(Random& random, int a, int b);

}  // namespace particle_initializers
}  // namespace kelvaron
