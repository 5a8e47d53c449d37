/*
 * Bends a blended pose toward a target by converting between the bones' local transforms and the
 * unit's scene graph, which is only read. make_constraint_rig matches bones to nodes by name, and
 * make_constraint_callback pairs a record with the function that applies it. The position path
 * lays the pose over the rig's scratch graph, shifts world positions there and reads the changed
 * locals back. The aim path leaves the scratch graph alone and climbs parent chains for the world
 * matrices it needs. Both rewrite blend_pose in place, and position constraints sharing a rig also
 * share its scratch memory, so they must run one after another.
 */
#include "engine/animation/animation_constraints.h"

#include "engine/animation/bones_resource.h"
#include "engine/scene/scene_graph.h"
#include "engine/scene/scene_graph_transform.h"
#include "foundation/error/error.h"
#include "foundation/math/local_transform.h"
#include "foundation/math/matrix3x3.h"
#include "foundation/memory/allocator.h"
#include "foundation/profiler/profile.h"

#include <cstring>

namespace kelvaron {

namespace animation_constraints_internal {

int find(const SceneGraphData& sg, IdString32 name)
{
	// A graph without names matches no bone, so every bone maps to -1 and the constraints leave
	// the pose alone.
	if (!sg._names)
		return -1;
	for (unsigned i = 0; i < sg._n; ++i)
		if (sg._names[i] == name)
			return static_cast<int>(i);
	return -1;
}

// The scratch arrays were sized from the node count when the rig was made, so a graph with another
// count is refused before the memcpys could run past them. Names are not copied, as the rig
// already holds its maps, and the external world pointer is borrowed.
bool copy_scene_graph(const SceneGraphData& src, SceneGraphData& dest)
{
	KV_ASSERT(src._n == dest._n, "");
	if (src._n != dest._n)
		return false;
	dest._external_world = src._external_world;
	dest._dirty_flags = src._dirty_flags;
	// These flags mark the nodes a position constraint has moved. Marks left from an earlier run
	// would make scene_graph_to_pose rewrite bones that this run did not touch.
	dest._world_dirty_flags.clear();
	if (src._n) {
		memcpy(static_cast<void*>(dest._local), src._local, sizeof(LocalTransform) * src._n);
		memcpy(static_cast<void*>(dest._world), src._world, sizeof(Matrix4x4) * src._n);
		memcpy(static_cast<void*>(dest._parent), src._parent, sizeof(SceneGraphData::Parent) * src._n);
	}
	return true;
}

void pose_to_scene_graph(const PoseInterface& pose, const ConstraintRig& rig, SceneGraphData& sg)
{
	for (unsigned i = 0; i < pose.n && i < rig.num_bones; ++i) {
		const int node = rig.bone_to_node[i];
		// Skips bones without a node (-1) and whatever bone drives node 0; those nodes keep the
		// local transforms copied from the unit's graph.
		if (node <= 0)
			continue;
		// A pose holds only rotation and position, so the node gets unit scale.
		sg._local[node] = local_transform(matrix3x3(pose.q[i]), pose.p[i], {1.0f, 1.0f, 1.0f});
		sg._dirty_flags.set(node);
	}
}

void transform_scene_graph(SceneGraphData& sg) { scene_graph_transform(&sg, sg._local, sg._parent, sg._world, nullptr); }

// The moved bones' new local transforms, and those of their direct children,
// which keep their world placement; every other bone keeps its pose.
void scene_graph_to_pose(const SceneGraphData& sg, const ConstraintRig& rig, const PoseInterface& pose)
{
	for (unsigned i = 0; i < pose.n && i < rig.num_bones; ++i) {
		const int node = rig.bone_to_node[i];
		if (node <= 0)
			continue;
		const SceneGraphData::Parent parent = sg._parent[node];
		const bool moved = sg._world_dirty_flags.is_set(node);
		// A child of a moved bone keeps its world matrix but needs a new local one. With unrotated
		// bones, a parent shifted from x = 2 to x = 4 changes the local x of a child standing at
		// world x = 5 from 3 to 1.
		const bool parent_moved = parent.is_internal() && sg._world_dirty_flags.is_set(parent.index);
		if (!moved && !parent_moved)
			continue;
		Matrix4x4 m = sg._world[node];
		if (parent.is_internal())
			m = m * orthogonal_translation_inverse(sg._world[parent.index]);
		pose.q[i] = quaternion(m);
		pose.p[i] = translation(m);
	}
}

// A node's world matrix with the bones' local transforms taken from pose,
// the other nodes' from the unit's graph, which is only read.
Matrix4x4 get_world_transform(const SceneGraphData& sg, int node, const int32_t* node_to_bone,
                              const PoseInterface& pose)
{
	Matrix4x4 m = matrix4x4_identity();
	for (;;) {
		// Bone 0 and nodes without a bone take the graph's local transform, as pose_to_scene_graph
		// does not reach past the pose's bones either.
		const int bone = node_to_bone[node];
		const LocalTransform local = bone > 0 && static_cast<unsigned>(bone) < pose.n
		                                 ? local_transform(matrix3x3(pose.q[bone]), pose.p[bone], {1.0f, 1.0f, 1.0f})
		                                 : sg._local[node];
		// The child's matrix stands on the left: each step up the chain multiplies the next
		// ancestor on the right, until a node without an internal parent ends the walk.
		m = m * matrix4x4(local);
		const SceneGraphData::Parent parent = sg._parent[node];
		if (parent.is_internal()) {
			node = parent.index;
			continue;
		}
		if (parent.is_external() && sg._external_world)
			m = m * sg._external_world[parent.index];
		return m;
	}
}

// The rotation whose y axis points from `from` to `to` and whose z axis is as
// near the world's up as that allows; zero when the points coincide. Looking
// straight up or down, where the up vector vanishes, the world's x axis stands
// in for it.
Quaternion look(const Vector3& from, const Vector3& to)
{
	const Vector3 d = to - from;
	const float dl = length(d);
	const Vector3 f = dl >= 0.0001f ? d / dl : Vector3{0.0f, 0.0f, 0.0f};
	if (f.x == 0.0f && f.y == 0.0f && f.z == 0.0f)
		return {0.0f, 0.0f, 0.0f, 0.0f};
	// Removes from the up vector its part along f, leaving it perpendicular to f. Looking from the
	// origin to (0, 0, 5), f is (0, 0, 1) and nothing remains, so the x axis (1, 0, 0) is taken
	// instead.
	Vector3 u = Vector3{0.0f, 0.0f, 1.0f} - f * f.z;
	const float ul = length(u);
	if (ul >= 0.0001f)
		u = u / ul;
	else
		u = Vector3{1.0f, 0.0f, 0.0f} - f * f.x;
	return quaternion(f, normalize(u));
}

// The per-bone weights of the record's blend set. The loops over bones also stop at this vector's
// size, so bones past its end are not constrained.
const Vector<float>& bone_weights(const ConstraintData& data)
{
	return data.state_machine.resource().blend_sets[data.resource->blend_set_index].bone_weights;
}

}  // namespace animation_constraints_internal

using namespace animation_constraints_internal;

ConstraintRig* make_constraint_rig(Allocator& a, const SceneGraphData& sg, const BonesResource& bones)
{
	ConstraintRig* rig = a.make_new<ConstraintRig>(a);
	const unsigned n = sg._n;
	rig->sg1._n = n;
	if (n) {
		rig->sg1._local = static_cast<LocalTransform*>(a.allocate(sizeof(LocalTransform) * n, 4));
		rig->sg1._world = static_cast<Matrix4x4*>(a.allocate(sizeof(Matrix4x4) * n, 4));
		rig->sg1._parent = static_cast<SceneGraphData::Parent*>(a.allocate(sizeof(SceneGraphData::Parent) * n, 4));
	}
	rig->num_bones = bones.num_bones();
	rig->bone_to_node = static_cast<int32_t*>(a.allocate(sizeof(int32_t) * (rig->num_bones ? rig->num_bones : 1), 4));
	rig->node_to_bone = static_cast<int32_t*>(a.allocate(sizeof(int32_t) * (n ? n : 1), 4));
	for (unsigned i = 0; i < n; ++i)
		rig->node_to_bone[i] = -1;
	// When two bones share a name, both map to the same node, while the node maps back to the
	// later bone.
	for (unsigned i = 0; i < rig->num_bones; ++i) {
		uint32_t id = 0;
		memcpy(&id, bones.bones() + 4 * static_cast<size_t>(i), sizeof(id));
		const int node = find(sg, IdString32(id));
		rig->bone_to_node[i] = node;
		if (node >= 0)
			rig->node_to_bone[node] = static_cast<int32_t>(i);
	}
	return rig;
}

// Takes null. The allocator must be the one the rig was made with; the external world matrices
// belong to the unit's graph and are not freed.
void destroy_constraint_rig(Allocator& a, ConstraintRig* rig)
{
	if (!rig)
		return;
	a.deallocate(rig->sg1._local);
	a.deallocate(rig->sg1._world);
	a.deallocate(rig->sg1._parent);
	a.deallocate(rig->bone_to_node);
	a.deallocate(rig->node_to_bone);
	a.make_delete(rig);
}

AnimationBlender::ConstraintCallback make_constraint_callback(const Array<char>& constraints, uint32_t index,
                                                              ConstraintRig* rig,
                                                              const AnimationStateMachine_ConstraintInterface& machine)
{
	const ConstraintResource& record = animation_state_machine_resource::constraint(constraints, index);
	// The data points at the record inside the blob and at the rig, so both must outlive the
	// callback.
	const ConstraintData data{&record, rig, machine};
	if (record.type == ConstraintResource::POSITION)
		return AnimationBlender::ConstraintCallback(&apply_position_constraint, data);
	if (record.type == ConstraintResource::AIM) {
		// The aim bone indexes the rig's bone table.
		const uint32_t bone = static_cast<const AimConstraintResource&>(record).bone_index;
		// apply_aim_constraint indexes bone_to_node with this value unchecked, so the range is
		// settled here, before a callback exists.
		KV_ASSERT(bone < rig->num_bones, "Aim constraint bone %u is not below the bone count %u", bone, rig->num_bones);
		if (bone >= rig->num_bones)
			return AnimationBlender::ConstraintCallback();
		return AnimationBlender::ConstraintCallback(&apply_aim_constraint, data);
	}
	KV_ASSERT_TEXT(false, "false", "Unknown constraint type");
	return AnimationBlender::ConstraintCallback();
}

void apply_position_constraint(const void* data, const PoseInterface&, const PoseInterface& blend_pose,
                               float weight)
{
	Profile profile("apply_position_constraint");
	ConstraintData d;
	memcpy(static_cast<void*>(&d), data, sizeof(d));
	const ConstraintData* const c = &d;
	ConstraintRig& rig = *c->rig;
	const SceneGraphData& sg = c->state_machine.scene_graph().data();
	if (!copy_scene_graph(sg, rig.sg1))
		return;
	// The pose must be in place before the transform, which gives the world matrices that the loop
	// then edits. No transform follows the edits, so a moved bone does not drag its children
	// along.
	pose_to_scene_graph(blend_pose, rig, rig.sg1);
	transform_scene_graph(rig.sg1);

	const Vector<float>& bw = bone_weights(*c);
	const Vector3 target = translation(c->state_machine.get_target(c->resource->target_index));
	for (unsigned i = 1; i < blend_pose.n && i < rig.num_bones && i < bw.size(); ++i) {
		// The share of the way to the target. With a bone weight of 0.5 and a weight of 0.5, w is
		// 0.25, and a bone at x = 2 with the target at x = 10 lands at x = 4.
		const float w = bw[i] * weight;
		const int node = rig.bone_to_node[i];
		if (!(w > 0.0f) || node < 0)
			continue;
		Vector3& t = translation(rig.sg1._world[node]);
		t = t * (1.0f - w) + target * w;
		rig.sg1._world_dirty_flags.set(node);
	}
	scene_graph_to_pose(rig.sg1, rig, blend_pose);
}

void apply_aim_constraint(const void* data, const PoseInterface& state_pose, const PoseInterface& blend_pose,
                          float weight)
{
	Profile profile("apply_aim_constraint");
	ConstraintData d;
	memcpy(static_cast<void*>(&d), data, sizeof(d));
	const ConstraintData* const c = &d;
	const AimConstraintResource& r = static_cast<const AimConstraintResource&>(*c->resource);
	const ConstraintRig& rig = *c->rig;
	const SceneGraphData& sg = c->state_machine.scene_graph().data();
	// node_to_bone has one entry per node of the graph the rig was made from, so a graph of
	// another size cannot be walked with it.
	if (sg._n != rig.sg1._n)
		return;
	const int aim_node = rig.bone_to_node[r.bone_index];
	if (aim_node < 0)
		return;
	// Taken from the state's own pose, so the aim point stays the same while the loop turns bones
	// in blend_pose.
	const Vector3 aim = translation(get_world_transform(sg, aim_node, rig.node_to_bone, state_pose));
	const Vector3 target = translation(c->state_machine.get_target(r.target_index));
	const Vector<float>& bw = bone_weights(*c);

	for (unsigned i = 1; i < rig.num_bones && i < blend_pose.n && i < bw.size(); ++i) {
		const int node = rig.bone_to_node[i];
		if (node < 0 || bw[i] == 0.0f)
			continue;
		const Matrix4x4 a = get_world_transform(sg, node, rig.node_to_bone, state_pose);
		// Read from blend_pose, which the loop is rewriting: a bone handled after one of its
		// ancestors sees the rotation already given to that ancestor.
		const Matrix4x4 b = get_world_transform(sg, node, rig.node_to_bone, blend_pose);
		// The parent's frame: an internal parent as the pose has it, an external
		// one as the other graph has it, none for a node at the top.
		const SceneGraphData::Parent parent = sg._parent[node];
		Matrix4x4 p = matrix4x4_identity();
		if (parent.is_internal())
			p = get_world_transform(sg, parent.index, rig.node_to_bone, blend_pose);
		else if (parent.is_external() && sg._external_world)
			p = sg._external_world[parent.index];

		const Quaternion q1 = look(translation(a), aim);
		// This bone lies on the aim bone: it and every later one keep their
		// blended rotations.
		if (is_zero(q1))
			return;
		const Quaternion q2 = look(translation(b), target);
		// q2 * inverse(q1) is the turn from looking at the aim bone to looking at the target;
		// applied to the bone's rotation in the state's pose, it gives the full-weight result.
		const Quaternion desired = (q2 * inverse(q1)) * quaternion(a);
		const Quaternion bq = quaternion(b);
		const float t = bw[i] * weight;
		// q and -q are the same rotation. When the dot product is negative, the blend runs from
		// -bq to desired, the shorter way round: t = 0 gives -bq and t = 1 gives desired.
		Quaternion q = dot(bq, desired) >= 0.0f ? bq + (desired - bq) * t : (desired + bq) * t - bq;
		const float n = norm(q);
		q = n == 0.0f ? Quaternion{0.0f, 0.0f, 0.0f, 1.0f} : q / n;
		// q is a world rotation, while the pose stores rotations relative to the parent.
		blend_pose.q[i] = inverse(quaternion(p)) * q;
	}
}

}  // namespace kelvaron
