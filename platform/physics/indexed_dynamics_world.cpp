/*
 * The library adds a body first, and then the place where it landed is recorded. Removal reads
 * that index back, swaps the last body into the gap and corrects the index of the body that moved.
 * A stored index is only a hint, so a stale one costs a search, not a wrong removal.
 */
#include "platform/physics/indexed_dynamics_world.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace platform::physics::detail {

void IndexedDynamicsWorld::addRigidBody(btRigidBody* body)
{
	btDiscreteDynamicsWorld::addRigidBody(body);
	note_added(*body);
}

void IndexedDynamicsWorld::addRigidBody(btRigidBody* body, int group, int mask)
{
	btDiscreteDynamicsWorld::addRigidBody(body, group, mask);
	note_added(*body);
}

// The library puts a body that moves at the end of the list.
void IndexedDynamicsWorld::note_added(btRigidBody& body)
{
	const int n = m_nonStaticRigidBodies.size();
	// A static body is not put on the list, so the last entry is another body and this one gets
	// -1.
	body.setUserIndex3(n > 0 && m_nonStaticRigidBodies[n - 1] == &body ? n - 1 : -1);
}

void IndexedDynamicsWorld::removeRigidBody(btRigidBody* body)
{
	take_off_list(*body);
	// Goes straight to the collision world, because the discrete world's own removal would search
	// the list again.
	btCollisionWorld::removeCollisionObject(body);
}

int IndexedDynamicsWorld::place_on_list(const btRigidBody& body) const
{
	const int i = body.getUserIndex3();
	if (i >= 0 && i < m_nonStaticRigidBodies.size() && m_nonStaticRigidBodies[i] == &body)
		return i;
	return m_nonStaticRigidBodies.findLinearSearch(const_cast<btRigidBody*>(&body));
}

void IndexedDynamicsWorld::take_off_list(btRigidBody& body)
{
	const int i = place_on_list(body), last = m_nonStaticRigidBodies.size() - 1;
	// A body that is not found has the list's size as its index, which is above last; for an empty
	// list that is 0 against -1.
	if (i > last)
		return;
	m_nonStaticRigidBodies.swap(i, last);
	m_nonStaticRigidBodies.pop_back();
	if (i < last)
		m_nonStaticRigidBodies[i]->setUserIndex3(i);
	body.setUserIndex3(-1);
}

void IndexedDynamicsWorld::put_on_list(btRigidBody& body)
{
	if (place_on_list(body) < m_nonStaticRigidBodies.size())
		return;
	body.setUserIndex3(m_nonStaticRigidBodies.size());
	m_nonStaticRigidBodies.push_back(&body);
}

}  // namespace platform::physics::detail
