#pragma once
// How the world's ray and sweep queries turn a kit hit into the engine's.

#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "platform/physics/rigid_actor.h"
#include "platform/physics/shape.h"

namespace kelvaron {

template <class Hit, class KitHit>
Hit PhysxPhysicsWorld::hit_from_px_hit(const KitHit& h, ActorConnectorCollection& connectors)
{
	Hit hit;
	if (h.flags & px::SceneQueryFlag::IMPACT)
		hit.position = vector3(h.impact);
	if (h.flags & px::SceneQueryFlag::NORMAL)
		hit.normal = vector3(h.normal);
	if (h.flags & px::SceneQueryFlag::DISTANCE)
		hit.distance = h.distance;
	if ((h.flags & (px::SceneQueryFlag::TOUCHING_HIT | px::SceneQueryFlag::BLOCKING_HIT)) && h.shape)
		hit.actor = connectors.reference(static_cast<ActorConnector*>(h.shape->get_actor().user_data));
	return hit;
}

}  // namespace kelvaron
