#pragma once
// A discrete dynamics world of the rigid-body library whose bodies keep their
// place on its list of moving bodies. The library finds a body on that list by
// searching it, which makes removing many bodies quadratic; here each body
// keeps its place in its third user index (checked before use, searched for
// when it does not hold) and leaves the list as the library has it leave:
// the last body takes its place, so the list's order is the library's own.

#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

namespace platform::physics::detail {

class IndexedDynamicsWorld : public btDiscreteDynamicsWorld {
public:
	using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

	void addRigidBody(btRigidBody* body) override;
	void addRigidBody(btRigidBody* body, int group, int mask) override;
	void removeRigidBody(btRigidBody* body) override;

protected:
	// The body's index on the list of moving bodies, or the list's size.
	int place_on_list(const btRigidBody& body) const;
	void take_off_list(btRigidBody& body);
	// Adds the body at the end unless it is on the list already.
	void put_on_list(btRigidBody& body);

private:
	void note_added(btRigidBody& body);
};

}  // namespace platform::physics::detail
