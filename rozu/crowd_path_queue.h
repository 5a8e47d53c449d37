#pragma once
// The crowd's queue of long path searches: 8 requests searched in turn, a
// number of path-finder iterations per update shared among them. Beside what
// Detour's own queue does, it tells how many iterations its last update spent
// and how many of its slots are taken, for the crowd's statistics.

#include <DetourNavMeshQuery.h>
#include <DetourPathQueue.h>

namespace kelvaron::rozu {

class PathQueue {
public:
	static constexpr int MAX_QUEUE = 8;

	PathQueue();
	~PathQueue();

	bool init(int maxPathSize, int maxSearchNodeCount, dtNavMesh* nav);
	// Spends at most maxIters path-finder iterations on the queued requests.
	void update(int maxIters);
	// DT_PATHQ_INVALID when every slot is taken.
	dtPathQueueRef request(dtPolyRef startRef, dtPolyRef endRef, const float* startPos, const float* endPos,
	                       const dtQueryFilter* filter);
	// DT_FAILURE for a request the queue does not hold (any more).
	dtStatus getRequestStatus(dtPathQueueRef ref) const;
	// Copies the path out and frees the slot.
	dtStatus getPathResult(dtPathQueueRef ref, dtPolyRef* path, int* pathSize, int maxPath);

	// The iterations the last update spent, 0 to its maxIters.
	int getLastIterationCount() const { return m_lastIterationCount; }
	// The slots holding a request, 0 to MAX_QUEUE.
	int getQueueSize() const;
	const dtNavMeshQuery* getNavQuery() const { return m_navquery; }

	PathQueue(const PathQueue&) = delete;
	PathQueue& operator=(const PathQueue&) = delete;

private:
	struct PathQuery {
		dtPathQueueRef ref;
		float startPos[3], endPos[3];
		dtPolyRef startRef, endRef;
		dtPolyRef* path;
		int npath;
		dtStatus status;
		// Updates a finished result has waited unread.
		int keepAlive;
		const dtQueryFilter* filter;
	};

	void purge();

	PathQuery m_queue[MAX_QUEUE];
	dtPathQueueRef m_nextHandle;
	int m_maxPathSize;
	int m_queueHead;
	int m_lastIterationCount;
	dtNavMeshQuery* m_navquery;
};

}  // namespace kelvaron::rozu
