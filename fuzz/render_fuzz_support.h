#pragma once
// Set-up shared by the fuzz targets of render configuration sections: reports
// that return, the calling thread's error contexts, and the render globals with
// one setting ("hdr", true) and one cap ("compute", false) that conditions in
// the generated text can name.

#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "fuzz/fuzz_support.h"

namespace kelvaron::fuzz {

inline void init_render_configuration_once()
{
	static bool done = false;
	if (done)
		return;
	init_returning_once();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	render_globals::render_settings()->set("hdr", true);
	render_globals::render_caps()->set("compute", false);
	done = true;
}

}  // namespace kelvaron::fuzz
