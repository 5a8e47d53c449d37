/*
 * Copies a playing story's evaluated curve values onto its units: write_out walks the blob's curve
 * index, write_out_unit takes the run of entries for one unit, and write_out_property or
 * write_out_node consumes one property or one node's run. Each step returns the index where the
 * next begins, which relies on related curves being adjacent. The evaluators run parallel to the
 * curve index and are only read here, so they must be evaluated beforehand.
 */
#include "application/story/playing_story.h"

#include "application/world/unit.h"
#include "application/world/unit_properties.h"
#include "application/world/world.h"
#include "foundation/error/error.h"
#include "foundation/math/local_transform.h"

#include <cmath>

namespace kelvaron::story {

namespace story_write_out_internal {

enum Groups : unsigned { POSITION = 1, SCALE = 2, EULER = 4, QUATERNION = 8 };

// x, then y, then z, each about the matching row of what the earlier angles made.
Matrix3x3 euler_rotation(const float angles[3])
{
	Matrix3x3 r = matrix3x3_identity();
	for (unsigned i = 0; i < 3; ++i) {
		if (angles[i] == 0.0f)
			continue;
		// r stays a pure rotation, so its row has unit length and the half-angle sine and cosine
		// form a unit quaternion.
		const Vector3 axis = row(r, i) * std::sin(angles[i] * 0.5f);
		r = r * matrix3x3(quaternion(axis.x, axis.y, axis.z, std::cos(angles[i] * 0.5f)));
	}
	return r;
}

bool same_node_run(const CurveIndexEntry& c, unsigned unit_index, unsigned node_name)
{
	return c.target.type == TargetTypes::UNIT_NODE && c.target.unit_index == unit_index &&
	       c.target.unit_node.node_name == node_name;
}

}  // namespace story_write_out_internal

void write_out(player_internal::PlayingStory& s)
{
	const StoryBlob& r = *s.resource;
	const unsigned n = r.header.num_curves;
	for (unsigned i = 0; i < n;)
		i = write_out_unit(s, r, n, i);
}

unsigned write_out_unit(player_internal::PlayingStory& s, const StoryBlob& r, unsigned num_curves, unsigned i)
{
	const CurveIndexEntry* curves = curve_index(r);
	const unsigned u = curves[i].target.unit_index;
	// The blob may name more units than the story was started with, and a referenced unit may be
	// gone. Either way its whole run is skipped.
	Unit* unit = u < s.num_units ? unit_reference::dereference(s.unit_refs[u]) : nullptr;
	if (!unit) {
		while (i < num_curves && curves[i].target.unit_index == u)
			++i;
		return i;
	}
	while (i < num_curves && curves[i].target.unit_index == u) {
		if (curves[i].target.type != TargetTypes::UNIT_NODE)
			i = write_out_property(s, r, u, unit, num_curves, i);
		else
			i = write_out_node(s, r, u, unit, num_curves, i);
	}
	unit->world()->set_anim_moving(*unit, 5);
	return i;
}

unsigned write_out_property(player_internal::PlayingStory& s, const StoryBlob& r, unsigned, Unit* unit, unsigned,
                            unsigned i)
{
	const CurveIndexEntry& c = curve_index(r)[i];
	KV_ASSERT_TEXT(c.target.type == TargetTypes::UNIT_PROPERTY,
	               "r.curves[i].target.type == TargetTypes::UNIT_PROPERTY", "");
	unit_properties::set_property(*unit, c.target.unit_property.keys, s.evaluators[i].values[0]);
	return i + 1;
}

unsigned write_out_node(player_internal::PlayingStory& s, const StoryBlob& r, unsigned unit_index, Unit* unit,
                        unsigned num_curves, unsigned i)
{
	using namespace story_write_out_internal;
	const CurveIndexEntry* curves = curve_index(r);
	KV_ASSERT_TEXT(curves[i].target.type == TargetTypes::UNIT_NODE, "r.curves[i].target.type == TargetTypes::UNIT_NODE",
	               "");
	const unsigned node_name = curves[i].target.unit_node.node_name;
	// The entry at i matches itself, so end finishes at least one past i and the caller's loop
	// advances even when the node is not found.
	unsigned end = i;
	while (end < num_curves && same_node_run(curves[end], unit_index, node_name))
		++end;
	SceneGraph& sg = unit->scene_graph();
	const int node = node_name == 0 ? 0 : sg.find(IdString32(node_name));
	if (node < 0)
		return end;

	const LocalTransform l = sg.local(node);
	// Taken into the story's frame, where the curves were authored: a curve for position x alone
	// replaces x there and keeps y and z as they stand.
	LocalTransform t = local_transform(matrix4x4(l) * inverse(s.pose));
	unsigned set = 0;
	// Angles without a curve count as 0, not as the node's present ones, so a lone ROTATION_Z
	// curve sets the whole rotation.
	float euler[3] = {0.0f, 0.0f, 0.0f};
	Quaternion q = quaternion_identity();
	for (unsigned k = i; k < end; ++k) {
		const float* v = s.evaluators[k].values;
		const unsigned p = curves[k].target.unit_node.parameter;
		switch (p) {
		case POSITION_X:
		case POSITION_Y:
		case POSITION_Z:
			element(t.pos, p - POSITION_X) = v[0];
			set |= POSITION;
			break;
		case SCALE_X:
		case SCALE_Y:
		case SCALE_Z:
			// A scale of exactly zero would flatten an axis, and the next call could not recover
			// its rotation from the matrix.
			element(t.scale, p - SCALE_X) = v[0] == 0.0f ? 0.000001f : v[0];
			set |= SCALE;
			break;
		case ROTATION_X:
		case ROTATION_Y:
		case ROTATION_Z:
			euler[p - ROTATION_X] = v[0];
			set |= EULER;
			break;
		case ROTATION_QUATERNION:
			q = quaternion(v[0], v[1], v[2], v[3]);
			set |= QUATERNION;
			break;
		default: break;
		}
	}
	if (set & EULER)
		t.rot = euler_rotation(euler);
	// Comes after the Euler case, so a quaternion curve wins when a node has both.
	if (set & QUATERNION)
		t.rot = matrix3x3(q);

	LocalTransform out = t * local_transform(s.pose);
	// Channels no curve drove keep the node's own values exactly: a round trip
	// through the story's frame would blur them.
	if (!(set & POSITION))
		out.pos = l.pos;
	if (!(set & (EULER | QUATERNION)))
		out.rot = l.rot;
	if (!(set & SCALE))
		out.scale = l.scale;
	sg.set_local(node, out);
	return end;
}

}  // namespace kelvaron::story
