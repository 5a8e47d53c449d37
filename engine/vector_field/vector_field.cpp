/*
 * Keeps a list of timed effects, each owning a copy of its program, and sums their vectors at a
 * batch of points. Adding an effect stamps it with the field's time, updating advances that time
 * and drops expired effects, and evaluating patches each overlapping effect's age into its program
 * before running all of them merged. The debug functions keep a set of tracer points, evaluate the
 * field at them, draw the result and let the points drift.
 */
#include "engine/vector_field/vector_field.h"

#include "engine/scene/line_object.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/error.h"
#include "foundation/math/vector4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/utility/script_type_markers.h"
#include "foundation/utility/vector_language.h"
#include "foundation/utility/vector_language_emit.h"

#include <cmath>
#include <cstring>

namespace kelvaron {

namespace vector_field_internal {

constexpr unsigned SCRATCH_BYTES = 16384;
const IdString32 TIME_GLOBAL("time");

bool overlaps(const Vector3& c0, const Vector3& ext0, const Vector3& c1, const Vector3& ext1)
{
	return std::fabs(c1.x - c0.x) <= ext0.x + ext1.x && std::fabs(c1.y - c0.y) <= ext0.y + ext1.y &&
	       std::fabs(c1.z - c0.z) <= ext0.z + ext1.z;
}

bool check_version(const vector_field::EffectConfig& ef)
{
	// A null resource fails as well. The result is returned so that callers can back out where the
	// assert does not stop the program.
	const bool ok = ef.resource && ef.resource->version == vector_field_resource::VERSION;
	KV_ASSERT_TEXT(ok, "ef.resource->version == vector_field_resource::VERSION", "");
	return ok;
}

VectorLanguageResource* copy_program(Allocator& a, const vector_field::EffectConfig& ef)
{
	// The whole blob is copied, patch table included, because evaluate later patches this copy.
	// The field's allocator owns it until the effect is changed or removed, or the field is
	// destroyed.
	void* copy = a.allocate(ef.resource_length, 4);
	memcpy(copy, ef.resource, ef.resource_length);
	return static_cast<VectorLanguageResource*>(copy);
}

void set_box_and_duration(Effect& e, const vector_field::EffectConfig& ef)
{
	// The default box of -1e37 to 1e37 gives centre 0 and half extents 1e37; the difference of
	// 2e37 still fits a float.
	e.aabb_center = (ef.min + ef.max) * 0.5f;
	e.aabb_ext = (ef.max - ef.min) * 0.5f;
	e.duration = ef.duration;
}

Effect* find(Field& f, vector_field::EffectId id)
{
	// The pointer goes into the effects array, so it must not be kept across an add or a removal.
	for (Effect& e : f.effects)
		if (e.id == id)
			return &e;
	return nullptr;
}

// The last effect takes the slot.
void remove_at(Field& f, unsigned i)
{
	// The program is freed first, since the next line overwrites the slot that points to it. When
	// i is the last slot, the copy is onto itself and the pop removes it.
	f.allocator.deallocate(f.effects[i].resource);
	f.effects[i] = f.effects[f.effects.size() - 1];
	f.effects.pop_back();
}

Vector3 xyz(const Vector4I& v) { return vector3(v); }

// r in [-1, 1), the generator stepped once.
float random_unit(Random& r)
{
	const unsigned state = r.seed() * Random::A + Random::B;
	r.set_seed(state);
	// State 0 maps to -1, 2147483648 to 0 and 3221225472 to 0.5.
	return static_cast<float>(static_cast<double>(state) * (1.0 / 4294967296.0) * 2.0 - 1.0);
}

Vector4I random_point(Random& r, const Vector3& center, const Vector3& extents)
{
	// Separate statements fix the order x, y, z; as arguments of one call the three draws could
	// happen in any order.
	const float x = random_unit(r);
	const float y = random_unit(r);
	const float z = random_unit(r);
	return vector4i(center.x + extents.x * x, center.y + extents.y * y, center.z + extents.z * z, 0.0f);
}

}  // namespace vector_field_internal

using namespace vector_field_internal;

VectorField::~VectorField()
{
	for (Effect& e : field.effects)
		field.allocator.deallocate(e.resource);
	field.effects.clear();
	script_type_markers::clear(marker);
}

namespace vector_field {

VectorField* make(Allocator& allocator) { return allocator.make_new<VectorField>(allocator); }

void destroy(Allocator& allocator, VectorField* data) { allocator.make_delete(data); }

EffectId add(VectorField& data, const EffectConfig& ef)
{
	Field& f = data.field;
	// The id is used up even when the program is refused. Such an id names no effect, so a later
	// change or remove with it does nothing.
	const EffectId id = f.next_id++;
	if (!check_version(ef))
		return id;
	Effect e;
	e.id = id;
	e.resource = copy_program(f.allocator, ef);
	e.resource_length = ef.resource_length;
	e.start_time = f.time;
	set_box_and_duration(e, ef);
	f.effects.push_back(e);
	return id;
}

void change(VectorField& data, EffectId id, const EffectConfig& ef)
{
	if (!check_version(ef))
		return;
	Field& f = data.field;
	Effect* e = find(f, id);
	if (!e)
		return;
	// Both refusals come before this point, so a wrong version or unknown id leaves the old
	// program running.
	f.allocator.deallocate(e->resource);
	e->resource = copy_program(f.allocator, ef);
	e->resource_length = ef.resource_length;
	set_box_and_duration(*e, ef);
}

void remove(VectorField& data, EffectId id)
{
	Field& f = data.field;
	for (unsigned i = 0; i < f.effects.size(); ++i) {
		if (f.effects[i].id == id) {
			remove_at(f, i);
			return;
		}
	}
}

void update(VectorField& data, float dt)
{
	Field& f = data.field;
	f.time += dt;
	for (unsigned i = 0; i < f.effects.size();) {
		const Effect& e = f.effects[i];
		// An effect started at 2 with duration 3 is still kept at time 5 and goes at the first
		// update past it. After a removal i stays put, because the effect moved into the slot has
		// not been tested yet.
		if (e.start_time + e.duration < f.time)
			remove_at(f, i);
		else
			++i;
	}
}

void evaluate(const VectorField& data, const Vector4I& min, const Vector4I& max, unsigned n, const Vector4I* where,
              Vector4I* result)
{
	// Clearing first gives zeros on the early returns below. It also means result must not overlap
	// where, whose points are read only later.
	for (unsigned i = 0; i < n; ++i)
		result[i] = vector4i_zero();
	if (n == 0)
		return;
	const Vector3 lo = xyz(min), hi = xyz(max);
	const Vector3 center = (lo + hi) * 0.5f, ext = (hi - lo) * 0.5f;
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Array<char> program(ta);
	unsigned num_registers = 0;
	const Field& f = data.field;
	for (const Effect& e : f.effects) {
		if (!overlaps(e.aabb_center, e.aabb_ext, center, ext))
			continue;
		// The subtraction is done in double and narrowed afterwards, so a small age keeps its
		// precision when the field's time is large.
		const float t = static_cast<float>(f.time - e.start_time);
		// The copy is the field's own: patching it changes no one else's program.
		vector_language::patch_global(*e.resource, TIME_GLOBAL, Vector4{t, t, t, t});
		vector_language::emit::merge(program, vector_language::bytecode(*e.resource), e.resource->code_size);
		// The merged programs share one register set, so the largest need is enough: programs of 4
		// and 7 registers run with 7, not 11.
		if (e.resource->num_registers > num_registers)
			num_registers = e.resource->num_registers;
	}
	if (program.empty())
		return;
	vector_language::emit::end(program);
	// Channel 0 carries the positions and channel 1 the results, matching the registers the
	// effects read and add into. The cast is there because the channel table takes only non-const
	// pointers.
	char* channel_data[2] = {reinterpret_cast<char*>(const_cast<Vector4I*>(where)), reinterpret_cast<char*>(result)};
	unsigned strides[2] = {sizeof(Vector4I), sizeof(Vector4I)};
	const vector_language::Channels channels{2, channel_data, strides};
	char* scratch = static_cast<char*>(ta.allocate(SCRATCH_BYTES, 16));
	vector_language::run(program.begin(), num_registers, n, channels, vector_language::Scratch{SCRATCH_BYTES, scratch});
	ta.deallocate(scratch);
}

VectorLanguageResource* resource(VectorField& data, EffectId id)
{
	// The pointer is borrowed: it ends when the effect is changed, removed or expires.
	Effect* e = find(data.field, id);
	return e ? e->resource : nullptr;
}

void debug_draw_seed(const VectorField& data, unsigned num_seeds, unsigned total, const Vector3& center,
                     const Vector3& extents)
{
	const Vector3 lo = center - extents, hi = center + extents;
	// The box is stored for debug_draw_update, where it only selects effects; points that have
	// drifted out of it are still evaluated.
	data.debug_points_min = vector4i(lo.x, lo.y, lo.z, 0.0f);
	data.debug_points_max = vector4i(hi.x, hi.y, hi.z, 0.0f);
	while (data.debug_points.size() < total)
		data.debug_points.push_back(random_point(data.debug_random, center, extents));
	while (data.debug_points.size() > total)
		data.debug_points.pop_back();
	if (total == 0)
		return;
	// The replacement runs round the array as a ring: with 5 points, index 3 and 4 seeds it renews
	// 3, 4, 0, 1 and stores 2. The modulo here also brings the index back in range after total has
	// shrunk.
	unsigned index = data.debug_points_seed_index % total;
	for (unsigned i = 0; i < num_seeds; ++i) {
		data.debug_points[index] = random_point(data.debug_random, center, extents);
		index = (index + 1) % total;
	}
	data.debug_points_seed_index = index;
}

void debug_draw_update(const VectorField& data, LineObject& lines, float length, float move_scale, uint32_t color)
{
	const unsigned n = data.debug_points.size();
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Array<Vector4I> values(ta);
	values.resize(n);
	{
		Profile profile("debug_evaluate");
		evaluate(data, data.debug_points_min, data.debug_points_max, n, data.debug_points.begin(), values.begin());
	}
	for (unsigned i = 0; i < n; ++i) {
		const Vector3 p = xyz(data.debug_points[i]);
		const Vector3 r = xyz(values[i]);
		const float magnitude = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
		// Dividing by the magnitude makes the line's length independent of the field's strength:
		// (3, 4, 0) with length 10 draws (6, 8, 0). Near-zero vectors have no usable direction and
		// draw nothing, though their points still move.
		if (magnitude > 0.0001f)
			lines.add(p, p + r * (length / magnitude), color);
		const Vector3 moved = p + r * move_scale;
		data.debug_points[i] = vector4i(moved.x, moved.y, moved.z, 0.0f);
	}
}

}  // namespace vector_field

}  // namespace kelvaron
