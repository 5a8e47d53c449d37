/*
 * Runs long path searches a slice at a time on one shared navmesh query. A caller's request takes
 * a free slot and gets a handle, each update spends its iteration budget on the waiting slots, and
 * the caller polls the status by handle and then collects the path, which frees the slot. A slot
 * is free exactly when its ref is DT_PATHQ_INVALID. The init call must have succeeded before an
 * update can search.
 */
#include "rozu/crowd_path_queue.h"

#include <DetourAlloc.h>
#include <DetourCommon.h>

#include <cstring>

namespace kelvaron::rozu {

namespace crowd_path_queue_internal {

// A finished result nobody reads for this many updates frees its slot.
constexpr int MAX_KEEP_ALIVE = 2;

}  // namespace crowd_path_queue_internal

PathQueue::PathQueue() : m_nextHandle(1), m_maxPathSize(0), m_queueHead(0), m_lastIterationCount(0), m_navquery(nullptr)
{
	// Zeroing makes the path pointers null, so the purge at the start of the first init has
	// nothing to free.
	for (PathQuery& q : m_queue) {
		memset(&q, 0, sizeof q);
		q.ref = DT_PATHQ_INVALID;
	}
}

PathQueue::~PathQueue() { purge(); }

void PathQueue::purge()
{
	dtFreeNavMeshQuery(m_navquery);
	m_navquery = nullptr;
	for (PathQuery& q : m_queue) {
		dtFree(q.path);
		q.path = nullptr;
	}
}

bool PathQueue::init(int maxPathSize, int maxSearchNodeCount, dtNavMesh* nav)
{
	purge();
	m_navquery = dtAllocNavMeshQuery();
	if (!m_navquery)
		return false;
	if (dtStatusFailed(m_navquery->init(nav, maxSearchNodeCount)))
		return false;
	m_maxPathSize = maxPathSize;
	for (PathQuery& q : m_queue) {
		q.ref = DT_PATHQ_INVALID;
		q.path = static_cast<dtPolyRef*>(dtAlloc(sizeof(dtPolyRef) * m_maxPathSize, DT_ALLOC_PERM));
		if (!q.path)
			return false;
	}
	m_queueHead = 0;
	m_lastIterationCount = 0;
	return true;
}

void PathQueue::update(int maxIters)
{
	using namespace crowd_path_queue_internal;
	// Requests are served in turn from where the last update stopped, until
	// the iterations run out.
	int iterCount = maxIters;
	for (int i = 0; i < MAX_QUEUE; ++i) {
		PathQuery& q = m_queue[m_queueHead % MAX_QUEUE];
		if (q.ref == DT_PATHQ_INVALID) {
			m_queueHead++;
			continue;
		}
		if (dtStatusSucceed(q.status) || dtStatusFailed(q.status)) {
			q.keepAlive++;
			// With a limit of 2, the third update that reaches an unread result frees the slot,
			// and its handle then reports DT_FAILURE.
			if (q.keepAlive > MAX_KEEP_ALIVE) {
				q.ref = DT_PATHQ_INVALID;
				q.status = 0;
			}
			m_queueHead++;
			continue;
		}
		// Status 0 means queued but not begun. The sliced search state lives in the shared query,
		// so a new search starts only once the one before it has ended.
		if (q.status == 0)
			q.status = m_navquery->initSlicedFindPath(q.startRef, q.endRef, q.startPos, q.endPos, q.filter);
		if (dtStatusInProgress(q.status)) {
			int iters = 0;
			q.status = m_navquery->updateSlicedFindPath(iterCount, &iters);
			iterCount -= iters;
		}
		if (dtStatusSucceed(q.status))
			q.status = m_navquery->finalizeSlicedFindPath(q.path, &q.npath, m_maxPathSize);
		// Leaving before the head moves on makes the next update resume this same request, whose
		// search may be half done.
		if (iterCount <= 0)
			break;
		m_queueHead++;
	}
	m_lastIterationCount = maxIters - (iterCount > 0 ? iterCount : 0);
}

dtPathQueueRef PathQueue::request(dtPolyRef startRef, dtPolyRef endRef, const float* startPos, const float* endPos,
                                  const dtQueryFilter* filter)
{
	int slot = -1;
	for (int i = 0; i < MAX_QUEUE; ++i) {
		if (m_queue[i].ref == DT_PATHQ_INVALID) {
			slot = i;
			break;
		}
	}
	if (slot == -1)
		return DT_PATHQ_INVALID;

	dtPathQueueRef ref = m_nextHandle++;
	// The handle counter skips the invalid value when it wraps, since that value marks free slots.
	if (m_nextHandle == DT_PATHQ_INVALID)
		m_nextHandle++;

	PathQuery& q = m_queue[slot];
	q.ref = ref;
	dtVcopy(q.startPos, startPos);
	q.startRef = startRef;
	dtVcopy(q.endPos, endPos);
	q.endRef = endRef;
	q.status = 0;
	q.npath = 0;
	// Only the pointer is kept, so the filter must outlive the search.
	q.filter = filter;
	q.keepAlive = 0;
	return ref;
}

dtStatus PathQueue::getRequestStatus(dtPathQueueRef ref) const
{
	for (const PathQuery& q : m_queue)
		if (q.ref == ref)
			return q.status;
	return DT_FAILURE;
}

dtStatus PathQueue::getPathResult(dtPathQueueRef ref, dtPolyRef* path, int* pathSize, int maxPath)
{
	for (PathQuery& q : m_queue) {
		if (q.ref != ref)
			continue;
		// Detail bits such as a partial result are saved before the status is cleared, then
		// returned with success.
		dtStatus details = q.status & DT_STATUS_DETAIL_MASK;
		q.ref = DT_PATHQ_INVALID;
		q.status = 0;
		int n = dtMin(q.npath, maxPath);
		memcpy(path, q.path, sizeof(dtPolyRef) * n);
		*pathSize = n;
		return details | DT_SUCCESS;
	}
	return DT_FAILURE;
}

int PathQueue::getQueueSize() const
{
	int n = 0;
	for (const PathQuery& q : m_queue)
		if (q.ref != DT_PATHQ_INVALID)
			++n;
	return n;
}

}  // namespace kelvaron::rozu
