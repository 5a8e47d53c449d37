#pragma once
// The kit's CPU dispatcher: worker threads that run the tasks a scene hands
// them. A step runs whole on one worker (the rigid-body library underneath is
// not thread-safe within a step); with no workers, tasks run on the thread that
// submits them.

#include <cstdint>

namespace platform::physics {

class Task {
public:
	virtual ~Task() = default;
	virtual void run() = 0;
	virtual const char* get_name() const = 0;
};

class CpuDispatcher {
public:
	virtual ~CpuDispatcher() = default;
	virtual void submit_task(Task& task) = 0;
	virtual uint32_t get_worker_count() const = 0;
};

class DefaultCpuDispatcher : public CpuDispatcher {
public:
	// Stops the workers after the tasks already submitted.
	virtual void release() = 0;
};

// num_threads workers named "physics_worker"; affinity masks are accepted and
// not applied.
DefaultCpuDispatcher* default_cpu_dispatcher_create(uint32_t num_threads, const uint32_t* affinity_masks = nullptr);

}  // namespace platform::physics
