#pragma once
// The zozazed sound system over a master resource and its banks. This form keeps
// the master it was made over and counts its updates; no event plays.

namespace kelvaron {

class Allocator;
class SoundDevice;
class JobManager;
class ResourceManager;

class Zozazed {
public:
	Zozazed(SoundDevice& device, const void* master);
	~Zozazed();

	void update(float dt);
	void update_banks();

	const void* master() const { return _master; }
	unsigned updates() const { return _updates; }

	Zozazed(const Zozazed&) = delete;
	Zozazed& operator=(const Zozazed&) = delete;

private:
	SoundDevice& _device;
	const void* _master;
	unsigned _updates;
};

Zozazed* make_zozazed(Allocator& a, SoundDevice& device, JobManager& job_manager, ResourceManager& resource_manager,
                      const void* master);
void delete_zozazed(Allocator& a, Zozazed* zozazed);

}  // namespace kelvaron
