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

struct Vec {
	float x, y, z;
};
struct Quat {
	float x, y, z, w;
};

constexpr float DEGREES = 3.14159265358979f / 180.0f;
constexpr float TWO_PI = 6.2831855f;

// A real in [lo, hi] from the process-wide generator.
float draw(float lo, float hi)
{
	const float u = static_cast<float>(global_random().next()) * 2.3283064e-10f;
	return lo + (hi - lo) * u;
}

Vec normalized(Vec v)
{
	const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	if (l >= 0.0001f)
		return {v.x / l, v.y / l, v.z / l};
	return {0.0f, 0.0f, 0.0f};
}

void write_string(const TriggerContext& tc, uint32_t offset, const char* text)
{
	if (offset == flow_resource::UNCONNECTED)
		return;
	snprintf(tc.dynamic_data + offset, FLOW_STRING_VARIABLE_LENGTH, "%s", text);
}

float binary(uint32_t kind, float a, float b, bool& is_bool)
{
	is_bool = false;
	switch (kind) {
	case NUMERIC_PLUS_NUMERIC_NODE: return a + b;
	case NUMERIC_TIMES_NUMERIC_NODE: return a * b;
	case NUMERIC_MINUS_NUMERIC: return a - b;
	case MAX_NODE: return a > b ? a : b;
	case MIN_NODE: return a < b ? a : b;
	case POWER_NODE: return powf(a, b);
	case MODULUS_NODE: return fmodf(a, b);
	default: break;
	}
	is_bool = true;
	switch (kind) {
	case NUMERIC_EQUALS_NUMERIC_NODE: return a == b;
	case NUMERIC_NOT_EQUAL_NUMERIC_NODE: return a != b;
	case NUMERIC_LESS_THAN_NUMERIC_NODE: return a < b;
	case NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE: return a <= b;
	case NUMERIC_GREATER_THAN_NUMERIC_NODE: return a > b;
	default: return a >= b;
	}
}

float unary(uint32_t kind, float x)
{
	switch (kind) {
	case CEIL_NODE: return ceilf(x);
	case FLOOR_NODE: return floorf(x);
	case FRACTION_NODE: return x - floorf(x);
	case ROUND_NODE: return floorf(x + 0.5f);
	case SIGN_NODE: return x < 0.0f ? -1.0f : x > 0.0f ? 1.0f : 0.0f;
	case SQRT_NODE: return std::sqrt(x);
	default: return x * x;
	}
}

void trigger_normalize_to_range(const TriggerContext& tc, const SlotsNode& p)
{
	const float x = read_f32(tc, p.slot[0]);
	const float lo = read_f32(tc, p.slot[1]);
	const float hi = read_f32(tc, p.slot[2]);
	write_slot(tc, p.slot[3], 0.0f);
	if (lo <= hi && hi != lo)
		write_slot(tc, p.slot[3], (x - lo) / (hi - lo));
	else if (hi == lo)
		logging::error("Lua", "Normalize to range max value %f is equal to range min value %f", hi, lo);
	else
		logging::error("Lua", "Normalize to range max value %f is below range min value %f", hi, lo);
}

void trigger_rotation_from_components(const TriggerContext& tc, const SlotsNode& p)
{
	const float a = read_f32(tc, p.slot[0]) * DEGREES * 0.5f;
	const float b = read_f32(tc, p.slot[1]) * DEGREES * 0.5f;
	const float c = read_f32(tc, p.slot[2]) * DEGREES * 0.5f;
	const float ca = cosf(a), sa = sinf(a), cb = cosf(b), sb = sinf(b), cc = cosf(c), sc = sinf(c);
	const Quat q = {sa * cb * cc - ca * sb * sc, ca * sb * cc + sa * cb * sc, ca * cb * sc - sa * sb * cc,
	                ca * cb * cc + sa * sb * sc};
	write_slot(tc, p.slot[3], q);
}

void trigger_rotation_components(const TriggerContext& tc, const SlotsNode& p)
{
	const Quat q = read_slot<Quat>(tc, p.slot[0]);
	const float to_degrees = 180.0f / 3.14159265358979f;
	write_slot(tc, p.slot[1], atan2f(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y)) * to_degrees);
	write_slot(tc, p.slot[2], asinf(2 * (q.w * q.y - q.z * q.x)) * to_degrees);
	write_slot(tc, p.slot[3], atan2f(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z)) * to_degrees);
}

}  // namespace flow_value_nodes_internal

using namespace flow_value_nodes_internal;

bool trigger_value_node(TriggerContext& tc, const FlowResourceNode& node, flow_event)
{
	const SlotsNode& p = flow_payload<SlotsNode>(node);
	switch (node.type) {
	case NUMERIC_PLUS_NUMERIC_NODE:
	case NUMERIC_TIMES_NUMERIC_NODE:
	case NUMERIC_MINUS_NUMERIC:
	case MAX_NODE:
	case MIN_NODE:
	case POWER_NODE:
	case MODULUS_NODE:
	case NUMERIC_EQUALS_NUMERIC_NODE:
	case NUMERIC_NOT_EQUAL_NUMERIC_NODE:
	case NUMERIC_LESS_THAN_NUMERIC_NODE:
	case NUMERIC_LESS_THAN_OR_EQUAL_NUMERIC_NODE:
	case NUMERIC_GREATER_THAN_NUMERIC_NODE:
	case NUMERIC_GREATER_THAN_OR_EQUAL_NUMERIC_NODE: {
		bool is_bool;
		const float v = binary(node.type, read_f32(tc, p.slot[0]), read_f32(tc, p.slot[1]), is_bool);
		if (is_bool)
			write_bool(tc, p.slot[2], v != 0.0f);
		else
			write_slot(tc, p.slot[2], v);
		return true;
	}
	case CLAMP_NODE: {
		const float x = read_f32(tc, p.slot[0]), lo = read_f32(tc, p.slot[1]), hi = read_f32(tc, p.slot[2]);
		write_slot(tc, p.slot[3], x > hi ? hi : lo > x ? lo : x);
		return true;
	}
	case LERP_NODE: {
		const float from = read_f32(tc, p.slot[0]), to = read_f32(tc, p.slot[1]), t = read_f32(tc, p.slot[2]);
		write_slot(tc, p.slot[3], from * (1.0f - t) + to * t);
		return true;
	}
	case CEIL_NODE:
	case FLOOR_NODE:
	case FRACTION_NODE:
	case ROUND_NODE:
	case SIGN_NODE:
	case SQRT_NODE:
	case SQUARE_NODE: write_slot(tc, p.slot[1], unary(node.type, read_f32(tc, p.slot[0]))); return true;
	case NORMALIZE_TO_RANGE_NODE: trigger_normalize_to_range(tc, p); return true;
	case VECTOR_PLUS_VECTOR_NODE:
	case VECTOR_MINUS_VECTOR_NODE: {
		const Vec a = read_slot<Vec>(tc, p.slot[0]), b = read_slot<Vec>(tc, p.slot[1]);
		const float s = node.type == VECTOR_PLUS_VECTOR_NODE ? 1.0f : -1.0f;
		write_slot(tc, p.slot[2], Vec{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z});
		return true;
	}
	case VECTOR_TIMES_NUMERIC_NODE: {
		const Vec v = read_slot<Vec>(tc, p.slot[0]);
		const float f = read_f32(tc, p.slot[1]);
		write_slot(tc, p.slot[2], Vec{v.x * f, v.y * f, v.z * f});
		return true;
	}
	case VECTOR_FROM_COMPONENTS_NODE:
		write_slot(tc, p.slot[3], Vec{read_f32(tc, p.slot[0]), read_f32(tc, p.slot[1]), read_f32(tc, p.slot[2])});
		return true;
	case VECTOR_COMPONENTS_NODE: {
		const Vec v = read_slot<Vec>(tc, p.slot[0]);
		write_slot(tc, p.slot[1], v.x);
		write_slot(tc, p.slot[2], v.y);
		write_slot(tc, p.slot[3], v.z);
		return true;
	}
	case NORMALIZE_NODE: write_slot(tc, p.slot[1], normalized(read_slot<Vec>(tc, p.slot[0]))); return true;
	case ROTATION_FROM_COMPONENTS_NODE: trigger_rotation_from_components(tc, p); return true;
	case ROTATION_COMPONENTS_NODE: trigger_rotation_components(tc, p); return true;
	case RANDOM_NUMERIC_NODE: {
		const float lo = read_f32(tc, p.slot[0]), hi = read_f32(tc, p.slot[1]);
		write_slot(tc, p.slot[2], draw(lo, hi));
		return true;
	}
	case RANDOM_VECTOR_NODE: {
		const Vec lo = read_slot<Vec>(tc, p.slot[0]), hi = read_slot<Vec>(tc, p.slot[1]);
		const float x = draw(lo.x, hi.x);
		const float y = draw(lo.y, hi.y);
		const float z = draw(lo.z, hi.z);
		write_slot(tc, p.slot[2], Vec{x, y, z});
		return true;
	}
	case RANDOM_UNIT_VECTOR_NODE: {
		const float theta = draw(0.0f, TWO_PI);
		const float z = draw(-1.0f, 1.0f);
		const float r = std::sqrt(1.0f - z * z);
		write_slot(tc, p.slot[0], normalized(Vec{r * cosf(theta), r * sinf(theta), z}));
		return true;
	}
	case STRING_TO_ID_NODE: {
		if (p.slot[0] == flow_resource::UNCONNECTED)
			return true;
		const char* s = tc.dynamic_data + p.slot[0];
		const unsigned len = static_cast<unsigned>(strnlen(s, FLOW_STRING_VARIABLE_LENGTH));
		write_slot<uint64_t>(tc, p.slot[1], IdString64(len, s).id());
		return true;
	}
	case NUMERIC_TO_STRING_NODE: {
		char text[FLOW_STRING_VARIABLE_LENGTH];
		snprintf(text, sizeof(text), "%g", static_cast<double>(read_f32(tc, p.slot[0])));
		write_string(tc, p.slot[1], text);
		return true;
	}
	case VECTOR_TO_STRING_NODE: {
		const Vec v = read_slot<Vec>(tc, p.slot[0]);
		char text[FLOW_STRING_VARIABLE_LENGTH];
		snprintf(text, sizeof(text), "X=%g Y=%g Z=%g", static_cast<double>(v.x), static_cast<double>(v.y),
		         static_cast<double>(v.z));
		write_string(tc, p.slot[1], text);
		return true;
	}
	case GET_LAST_DELTA_TIME_NODE: {
		World* w = tc.world();
		write_slot(tc, p.slot[0], w ? w->update_timer().delta() : 0.0f);
		return true;
	}
	default: return false;
	}
}

}  // namespace kelvaron::flow_nodes
