#include "engine/physics/joint.h"

#include "foundation/io/input_archive.h"

namespace kelvaron {

void JointDesc::serialize(InputArchive& a) { a & _name & _actor_1 & _actor_2 & _anchor_1 & _anchor_2 & _enabled; }

}  // namespace kelvaron
