#pragma once
// The character controller's state of one mover, kept beside it on its
// physics world's allocator.

#include "engine/mover/mover.h"
#include "physx_cct/controller.h"

namespace kelvaron::cct {

struct MoverController {
	ControllerParameters parameters;
	// The mover's filter as scene queries compare it, sides exchanged.
	px::FilterData query_filter_data;
	SceneCache scene_cache;
	MoveCache move_cache;
	ControllerMoveResult last_move_result;
};

// The mover's capsule centred on its centre, without the skin.
px::Capsule capsule_of(const Mover& m, const MoverController& c);

}  // namespace kelvaron::cct
