// The value nodes: each runs as a query of the nodes that read its outputs
// and computes them again from its inputs' current values.

#include "application/flow/flow_node_support.h"

#include "application/world/world.h"
#include "foundation/collection/id_string.h"
#include "foundation/error/log.h"
#include "foundation/math/random.h"

#include <cmath>
#include <cstdio>

namespace kelvaron::flow_nodes {

namespace flow_value_nodes_internal {

// Read from and written to slots as a whole, so the order and size of the fields are the layout of
// a vector slot.
struct Vec {
	float x, y, z;
};
// Same rule as Vec: a slot holds the three imaginary parts first and the real part w last.
struct Quat {
	float x, y, z, w;
};

constexpr float PI = 3.14159265358979323846f;
// Radians in one degree, so 180 * DEGREES is PI. The division is done in double and rounded to
// float once.
constexpr float DEGREES = static_cast<float>(3.14159265358979323846 / 180.0);
constexpr float TWO_PI = 6.2831855f;

// A real in [lo, hi] from the process-wide generator.
float draw(float lo, float hi)
{
	// The factor is about 1/2^32: a raw value of 2147483648 gives u = 0.5, and with lo 2 and hi 4
	// the result is 3. Raw values just below 2^32 round up in the cast, so u can be exactly 1 and
	// hi itself can come out.
	const float u = static_cast<float>(global_random().next()) * 2.3283064e-10f;
	return lo + (hi - lo) * u;
}

// Scales v to length 1, so {3, 0, 4} becomes {0.6, 0, 0.8}. Vectors shorter than 0.0001 have no
// usable direction and give zero instead of a division by almost nothing; a NaN length fails the
// test and gives zero too.
Vec normalized(Vec v)
{
	const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	if (l >= 0.0001f)
		return {v.x / l, v.y / l, v.z / l};
	return {0.0f, 0.0f, 0.0f};
}

// Writes straight into the instance's data, so an unconnected offset has to be turned away here.
// Text too long for the slot is cut to FLOW_STRING_VARIABLE_LENGTH - 1 characters and still gets
// its terminator.
void write_string(const TriggerContext& tc, uint32_t offset, const char* text)
{
	if (offset == flow_resource::UNCONNECTED)
		return;
	snprintf(tc.dynamic_data + offset, FLOW_STRING_VARIABLE_LENGTH, "%s", text);
}

float arithmetic(uint32_t kind, float a, float b)
{
	switch (kind) {
	case NUMERIC_PLUS_NUMERIC_NODE: return a + b;
	case NUMERIC_TIMES_NUMERIC_NODE: return a * b;
	case NUMERIC_MINUS_NUMERIC: return a - b;
	// With a NaN on either side the comparison is false, so this case and the next both return b.
	case MAX_NODE: return a > b ? a : b;
	case MIN_NODE: return a < b ? a : b;
	case POWER_NODE: return powf(a, b);
	// The result takes the sign of a: -5 and 3 give -2, not 1. A zero b gives NaN.
	case MODULUS_NODE: return fmodf(a, b);
	default: return 0.0f;
	}
}

// Compares exactly, without a tolerance, so values that differ only by rounding are not equal. If
// either side is NaN, only the not-equal kind gives true.
bool comparison(uint32_t kind, float a, float b)
{
	switch (kind) {
	case NUMERIC_EQUALS_NUMERIC_NODE: return a == b;
	case NUMERIC_NOT_EQUAL_NUMERIC_NODE: return a != b;
	case NUMERIC_LESS_THAN_NUMERIC_NODE: return a < b;
	case NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE: return a <= b;
	case NUMERIC_GREATER_THAN_NUMERIC_NODE: return a > b;
	case NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE: return a >= b;
	default: return false;
	}
}

// Computes the one-input kinds. A negative input to the square root gives NaN, which is passed on
// to the output slot.
float unary(uint32_t kind, float x)
{
	switch (kind) {
	case CEIL_NODE: return ceilf(x);
	case FLOOR_NODE: return floorf(x);
	// Measured from the floor, so negative input does not give a negative fraction: -1.25 gives
	// 0.75.
	case FRACTION_NODE: return x - floorf(x);
	// Halves go up rather than away from zero: 2.5 gives 3 and -2.5 gives -2.
	case ROUND_NODE: return floorf(x + 0.5f);
	case SIGN_NODE: return x < 0.0f ? -1.0f : x > 0.0f ? 1.0f : 0.0f;
	case SQRT_NODE: return std::sqrt(x);
	case SQUARE_NODE: return x * x;
	default: return 0.0f;
	}
}

// Each kind's handler is an instance, so that the kind's operation is fixed in it.
template <uint32_t KIND>
void trigger_arithmetic(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	// Slots are ordered inputs first, then outputs, here and in the other handlers: 0 and 1 are
	// the operands and 2 is the result.
	write_slot(tc, p.slot[2], arithmetic(KIND, read_f32(tc, p.slot[0]), read_f32(tc, p.slot[1])));
}

template <uint32_t KIND>
void trigger_comparison(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	write_bool(tc, p.slot[2], comparison(KIND, read_f32(tc, p.slot[0]), read_f32(tc, p.slot[1])));
}

template <uint32_t KIND>
void trigger_unary(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	write_slot(tc, p.slot[1], unary(KIND, read_f32(tc, p.slot[0])));
}

// The upper bound is tested first, which matters when the bounds are swapped: with lo 10 and hi 5,
// an x of 7 gives 5 and an x of 3 gives 10.
void trigger_clamp(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float x = read_f32(tc, p.slot[0]), lo = read_f32(tc, p.slot[1]), hi = read_f32(tc, p.slot[2]);
	write_slot(tc, p.slot[3], x > hi ? hi : lo > x ? lo : x);
}

// t is not limited to 0..1, so it also extrapolates: from 10 to 20 with t 1.5 gives 10 * -0.5 + 20
// * 1.5 = 25. At t = 1 the weights are 0 and 1, so finite inputs give exactly the end value.
void trigger_lerp(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float from = read_f32(tc, p.slot[0]), to = read_f32(tc, p.slot[1]), t = read_f32(tc, p.slot[2]);
	write_slot(tc, p.slot[3], from * (1.0f - t) + to * t);
}

// Maps lo..hi to 0..1 without clamping: for 10..20, an x of 15 gives 0.5 and an x of 25 gives 1.5.
void trigger_normalize_to_range(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float x = read_f32(tc, p.slot[0]);
	const float lo = read_f32(tc, p.slot[1]);
	const float hi = read_f32(tc, p.slot[2]);
	// Written before the range is checked, so that the output is 0 and not a stale value on both
	// error paths. An empty range must not reach the division.
	write_slot(tc, p.slot[3], 0.0f);
	if (lo <= hi && hi != lo)
		write_slot(tc, p.slot[3], (x - lo) / (hi - lo));
	else if (hi == lo)
		logging::error("Lua", "Normalize to range max value %f is equal to range min value %f", hi, lo);
	else
		logging::error("Lua", "Normalize to range max value %f is below range min value %f", hi, lo);
}

// Takes angles about x, y and z in degrees and builds the quaternion that turns about x first,
// then y, then z, all fixed axes. The extra 0.5 is there because a quaternion holds half angles:
// 90, 0, 0 gives about {0.707, 0, 0, 0.707}.
void trigger_rotation_from_components(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float a = read_f32(tc, p.slot[0]) * DEGREES * 0.5f;
	const float b = read_f32(tc, p.slot[1]) * DEGREES * 0.5f;
	const float c = read_f32(tc, p.slot[2]) * DEGREES * 0.5f;
	const float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b), cc = cosf(c), sc = sinf(c);
	const Quat q = {sa * cb * cc - ca * sb * sc, ca * sb * cc + sa * cb * sc, ca * cb * sc - sa * sb * cc,
	                ca * cb * cc + sa * sb * sc};
	write_slot(tc, p.slot[3], q);
}

// The reverse of trigger_rotation_from_components, in degrees; the formulas hold for a unit
// quaternion. The y angle comes from asinf and so lies in -90..90, which means the angles read
// back can differ from those put in while the rotation is the same: 0, 120, 0 comes back as about
// 180, 60, 180.
void trigger_rotation_components(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const Quat q = read_slot<Quat>(tc, p.slot[0]);
	write_slot(tc, p.slot[1], atan2f(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y)) * 180.0f / PI);
	write_slot(tc, p.slot[2], asinf(2 * (q.w * q.y - q.z * q.x)) * 180.0f / PI);
	write_slot(tc, p.slot[3], atan2f(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z)) * 180.0f / PI);
}

template <uint32_t KIND>
void trigger_vector_plus_minus(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const Vec a = read_slot<Vec>(tc, p.slot[0]), b = read_slot<Vec>(tc, p.slot[1]);
	// KIND is fixed per instance, so the sign is too; a kind other than plus subtracts.
	const float s = KIND == VECTOR_PLUS_VECTOR_NODE ? 1.0f : -1.0f;
	write_slot(tc, p.slot[2], Vec{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z});
}

void trigger_vector_times_numeric(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const Vec v = read_slot<Vec>(tc, p.slot[0]);
	const float f = read_f32(tc, p.slot[1]);
	write_slot(tc, p.slot[2], Vec{v.x * f, v.y * f, v.z * f});
}

void trigger_vector_from_components(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	write_slot(tc, p.slot[3], Vec{read_f32(tc, p.slot[0]), read_f32(tc, p.slot[1]), read_f32(tc, p.slot[2])});
}

void trigger_vector_components(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const Vec v = read_slot<Vec>(tc, p.slot[0]);
	write_slot(tc, p.slot[1], v.x);
	write_slot(tc, p.slot[2], v.y);
	write_slot(tc, p.slot[3], v.z);
}

void trigger_normalize(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	write_slot(tc, p.slot[1], normalized(read_slot<Vec>(tc, p.slot[0])));
}

// Each run draws anew and advances the shared generator, so two runs with the same bounds can give
// different numbers.
void trigger_random_numeric(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float lo = read_f32(tc, p.slot[0]), hi = read_f32(tc, p.slot[1]);
	write_slot(tc, p.slot[2], draw(lo, hi));
}

void trigger_random_vector(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	// Each component has its own range. The draws are made in x, y, z order, so a given generator
	// state leads to the same vector.
	const Vec lo = read_slot<Vec>(tc, p.slot[0]), hi = read_slot<Vec>(tc, p.slot[1]);
	const float x = draw(lo.x, hi.x);
	const float y = draw(lo.y, hi.y);
	const float z = draw(lo.z, hi.z);
	write_slot(tc, p.slot[2], Vec{x, y, z});
}

// An even draw of height z and angle theta spreads the directions evenly over the sphere. r is the
// radius of the circle at that height: z = 0.6 gives r = 0.8. The final normalization takes out
// rounding error.
void trigger_random_unit_vector(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const float theta = draw(0.0f, TWO_PI);
	const float z = draw(-1.0f, 1.0f);
	const float r = std::sqrt(1.0f - z * z);
	write_slot(tc, p.slot[0], normalized(Vec{r * cosf(theta), r * sinf(theta), z}));
}

void trigger_string_to_id(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	if (p.slot[0] == flow_resource::UNCONNECTED)
		return;
	const char* s = tc.dynamic_data + p.slot[0];
	// Bounded by the slot size, so the read stays inside the slot even if its text has no
	// terminator.
	const unsigned len = static_cast<unsigned>(strnlen(s, FLOW_STRING_VARIABLE_LENGTH));
	write_slot<uint64_t>(tc, p.slot[1], IdString64(len, s).id());
}

void trigger_numeric_to_string(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	char text[FLOW_STRING_VARIABLE_LENGTH];
	// %g keeps six significant digits and drops trailing zeros: 0.5 stays 0.5, while 1234567
	// becomes 1.23457e+06.
	snprintf(text, sizeof(text), "%g", static_cast<double>(read_f32(tc, p.slot[0])));
	write_string(tc, p.slot[1], text);
}

// Formats the components like trigger_numeric_to_string, so {1, 0.5, -2} becomes X=1 Y=0.5 Z=-2.
void trigger_vector_to_string(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	const Vec v = read_slot<Vec>(tc, p.slot[0]);
	char text[FLOW_STRING_VARIABLE_LENGTH];
	snprintf(text, sizeof(text), "X=%g Y=%g Z=%g", static_cast<double>(v.x), static_cast<double>(v.y),
	         static_cast<double>(v.z));
	write_string(tc, p.slot[1], text);
}

void trigger_get_last_delta_time(TriggerContext& tc, const SlotsNode& p, flow_event)
{
	World* w = tc.world();
	// Outside a world there is no timer to read, and the output is 0.
	write_slot(tc, p.slot[0], w ? w->update_timer().delta() : 0.0f);
}

}  // namespace flow_value_nodes_internal

using namespace flow_value_nodes_internal;

// Maps a node kind to its handler. The kind is a template argument of the shared handlers, so a
// new arithmetic, comparison or unary kind needs a case in the helper function as well as here;
// without it the helper's default quietly gives 0 or false.
InEventTrigger value_node_trigger(uint32_t kind)
{
	switch (kind) {
	case NUMERIC_PLUS_NUMERIC_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<NUMERIC_PLUS_NUMERIC_NODE>>;
	case NUMERIC_TIMES_NUMERIC_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<NUMERIC_TIMES_NUMERIC_NODE>>;
	case NUMERIC_MINUS_NUMERIC: return &payload_trigger<SlotsNode, trigger_arithmetic<NUMERIC_MINUS_NUMERIC>>;
	case MAX_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<MAX_NODE>>;
	case MIN_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<MIN_NODE>>;
	case POWER_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<POWER_NODE>>;
	case MODULUS_NODE: return &payload_trigger<SlotsNode, trigger_arithmetic<MODULUS_NODE>>;
	case NUMERIC_EQUALS_NUMERIC_NODE: return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_EQUALS_NUMERIC_NODE>>;
	case NUMERIC_NOT_EQUAL_NUMERIC_NODE:
		return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_NOT_EQUAL_NUMERIC_NODE>>;
	case NUMERIC_LESS_THAN_NUMERIC_NODE:
		return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_LESS_THAN_NUMERIC_NODE>>;
	case NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE:
		return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE>>;
	case NUMERIC_GREATER_THAN_NUMERIC_NODE:
		return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_GREATER_THAN_NUMERIC_NODE>>;
	case NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE:
		return &payload_trigger<SlotsNode, trigger_comparison<NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE>>;
	case CLAMP_NODE: return &payload_trigger<SlotsNode, trigger_clamp>;
	case LERP_NODE: return &payload_trigger<SlotsNode, trigger_lerp>;
	case CEIL_NODE: return &payload_trigger<SlotsNode, trigger_unary<CEIL_NODE>>;
	case FLOOR_NODE: return &payload_trigger<SlotsNode, trigger_unary<FLOOR_NODE>>;
	case FRACTION_NODE: return &payload_trigger<SlotsNode, trigger_unary<FRACTION_NODE>>;
	case ROUND_NODE: return &payload_trigger<SlotsNode, trigger_unary<ROUND_NODE>>;
	case SIGN_NODE: return &payload_trigger<SlotsNode, trigger_unary<SIGN_NODE>>;
	case SQRT_NODE: return &payload_trigger<SlotsNode, trigger_unary<SQRT_NODE>>;
	case SQUARE_NODE: return &payload_trigger<SlotsNode, trigger_unary<SQUARE_NODE>>;
	case NORMALIZE_TO_RANGE_NODE: return &payload_trigger<SlotsNode, trigger_normalize_to_range>;
	case VECTOR_PLUS_VECTOR_NODE: return &payload_trigger<SlotsNode, trigger_vector_plus_minus<VECTOR_PLUS_VECTOR_NODE>>;
	case VECTOR_MINUS_VECTOR_NODE: return &payload_trigger<SlotsNode, trigger_vector_plus_minus<VECTOR_MINUS_VECTOR_NODE>>;
	case VECTOR_TIMES_NUMERIC_NODE: return &payload_trigger<SlotsNode, trigger_vector_times_numeric>;
	case VECTOR_FROM_COMPONENTS_NODE: return &payload_trigger<SlotsNode, trigger_vector_from_components>;
	case VECTOR_COMPONENTS_NODE: return &payload_trigger<SlotsNode, trigger_vector_components>;
	case NORMALIZE_NODE: return &payload_trigger<SlotsNode, trigger_normalize>;
	case ROTATION_FROM_COMPONENTS_NODE: return &payload_trigger<SlotsNode, trigger_rotation_from_components>;
	case ROTATION_COMPONENTS_NODE: return &payload_trigger<SlotsNode, trigger_rotation_components>;
	case RANDOM_NUMERIC_NODE: return &payload_trigger<SlotsNode, trigger_random_numeric>;
	case RANDOM_VECTOR_NODE: return &payload_trigger<SlotsNode, trigger_random_vector>;
	case RANDOM_UNIT_VECTOR_NODE: return &payload_trigger<SlotsNode, trigger_random_unit_vector>;
	case STRING_TO_ID_NODE: return &payload_trigger<SlotsNode, trigger_string_to_id>;
	case NUMERIC_TO_STRING_NODE: return &payload_trigger<SlotsNode, trigger_numeric_to_string>;
	case VECTOR_TO_STRING_NODE: return &payload_trigger<SlotsNode, trigger_vector_to_string>;
	case GET_LAST_DELTA_TIME_NODE: return &payload_trigger<SlotsNode, trigger_get_last_delta_time>;
	// Kinds that are not value nodes get null, so the result has to be checked before it is
	// called.
	default: return nullptr;
	}
}

}  // namespace kelvaron::flow_nodes
