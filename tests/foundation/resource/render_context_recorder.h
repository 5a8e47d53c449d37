#pragma once
// The least renderer stand-in: hands out numbered render resource contexts and
// records, in order, which were created, dispatched and released.

#include "foundation/resource/resource_manager.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvaron::resource_test {

// What a context records; the manager sees it only as an opaque pointer.
struct RecordedContext {
	int id = 0;
	std::vector<std::string> work;
};

class RenderContextRecorder {
public:
	static RecordedContext& of(RenderResourceContext* rrc) { return *reinterpret_cast<RecordedContext*>(rrc); }

	void install(ResourceManager& rm) { rm.set_render_resource_interface(this, &create, &dispatch, &release); }
	static void uninstall(ResourceManager& rm) { rm.set_render_resource_interface(nullptr, nullptr, nullptr, nullptr); }

	std::vector<std::unique_ptr<RecordedContext>> contexts;
	std::vector<int> created, dispatched, released;

private:
	static RenderResourceContext& create(void* ud)
	{
		RenderContextRecorder& r = *static_cast<RenderContextRecorder*>(ud);
		r.contexts.push_back(std::make_unique<RecordedContext>());
		r.contexts.back()->id = static_cast<int>(r.contexts.size());
		r.created.push_back(r.contexts.back()->id);
		return *reinterpret_cast<RenderResourceContext*>(r.contexts.back().get());
	}
	static void dispatch(void* ud, RenderResourceContext& rrc)
	{
		static_cast<RenderContextRecorder*>(ud)->dispatched.push_back(of(&rrc).id);
	}
	static void release(void* ud, RenderResourceContext& rrc)
	{
		static_cast<RenderContextRecorder*>(ud)->released.push_back(of(&rrc).id);
	}
};

}  // namespace kelvaron::resource_test
