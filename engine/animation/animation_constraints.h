#pragma once
// Constraints bend a unit's blended pose toward a target point after its
// clips are mixed. A state machine state lists constraint records; entering
// the state attaches one callback per record to the state's blender entry,
// which calls it while it blends that entry, in the blender job.
//
// Position constraints pull each weighted bone's world position toward the
// target while its children keep their world placement; aim constraints turn
// each weighted bone so that the direction in which it looked at the aim bone
// (in the entry's own pose) points at the target.

#include "engine/animation/animation_blender.h"
#include "engine/animation/animation_state_machine.h"
#include "engine/scene/scene_graph_data.h"

#include <cstdint>

namespace kelvaron {

class Allocator;
class BonesResource;

// One per machine whose resource has constraints: a scratch copy of the
// unit's scene graph and the maps between bones and nodes.
struct ConstraintRig {
	ConstraintRig(Allocator& a) : allocator(a) {}
	Allocator& allocator;
	SceneGraphData sg1;
	uint32_t num_bones = 0;
	// The node of each bone (first node of its name), -1 for none.
	int32_t* bone_to_node = nullptr;
	// The bone of each node, -1 for none.
	int32_t* node_to_bone = nullptr;
};

// The callback's inline data.
struct ConstraintData {
	const ConstraintResource* resource;
	ConstraintRig* rig;
	AnimationStateMachine_ConstraintInterface state_machine;
};
static_assert(sizeof(ConstraintData) <= 24, "a constraint's data fits the blender's callback");

ConstraintRig* make_constraint_rig(Allocator& a, const SceneGraphData& sg, const BonesResource& bones);
void destroy_constraint_rig(Allocator& a, ConstraintRig* rig);

// The callback of record `index` of the blob; an empty one (reported) for a
// record of an unknown type or an aim bone past the rig's bones.
AnimationBlender::ConstraintCallback make_constraint_callback(const Array<char>& constraints, uint32_t index,
                                                              ConstraintRig* rig,
                                                              const AnimationStateMachine_ConstraintInterface& machine);

void apply_position_constraint(const void* data, const PoseInterface& state_pose,
                               const PoseInterface& blend_pose, float weight);
void apply_aim_constraint(const void* data, const PoseInterface& state_pose, const PoseInterface& blend_pose,
                          float weight);

}  // namespace kelvaron
