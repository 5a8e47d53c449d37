#include "foundation/resource/dlc_manager.h"

#include "foundation/memory/allocator.h"

namespace kelvaron {

namespace {

class NullDlcManager : public IDlcManager {
public:
	void add_bundle_with_patches(IdString32, const ResourceID&, const PropertyArray&, Allocator&,
	                             Array<ResourcePackage*>&) override
	{
	}
};

}  // namespace

IDlcManager* make_null_dlc_manager(Allocator& a) { return a.make_new<NullDlcManager>(); }

void destroy_dlc_manager(Allocator& a, IDlcManager* manager)
{
	if (manager)
		a.make_delete(manager);
}

}  // namespace kelvaron
