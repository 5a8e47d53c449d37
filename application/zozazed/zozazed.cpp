/*
 * Keeps the sound device and an optional master resource, checks the master's version on
 * construction if there is one, and counts updates; the object must go back to the allocator that
 * made it.
 */
#include "application/zozazed/zozazed.h"

#include "application/zozazed/zozazed_resources.h"
#include "foundation/memory/allocator.h"

namespace kelvaron {

Zozazed::Zozazed(SoundDevice& device, const void* master) : _device(device), _master(master), _updates(0)
{
	if (master)
		zozazed::check_version(static_cast<const zozazed::MasterResource*>(master));
}
Zozazed::~Zozazed() {}

void Zozazed::update(float) { ++_updates; }
void Zozazed::update_banks() {}

Zozazed* make_zozazed(Allocator& a, SoundDevice& device, JobManager&, ResourceManager&, const void* master)
{
	return a.make_new<Zozazed>(device, master);
}

void delete_zozazed(Allocator& a, Zozazed* zozazed) { a.make_delete(zozazed); }

}  // namespace kelvaron
