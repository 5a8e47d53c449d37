#pragma once
// A shader library for the tests of shaders, templates and the shader manager:
// records written by the data writer and read back, a test render device
// whose resource contexts the manager uses, and the render globals.

#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/shader_template.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/support/error_context_stack.h"
#include "tests/engine/support/test_render_device.h"

#include <deque>
#include <memory>

namespace kelvaron::test {

// Records read back and kept alive while the manager points at them.
struct Library {
	explicit Library(Allocator& a) : allocator(a) {}

	ShaderData* shader(const datagen::ShaderDataRecord& record)
	{
		shaders.emplace_back(std::make_unique<ShaderData>(allocator));
		read_record(datagen::shader_data_record(record), *shaders.back());
		return shaders.back().get();
	}
	ShaderTemplateData* shader_template(const datagen::ShaderTemplateRecord& record)
	{
		templates.emplace_back(std::make_unique<ShaderTemplateData>(allocator));
		read_record(datagen::shader_template_record(record), *templates.back());
		return templates.back().get();
	}
	// The records as contiguous arrays, as a library hands them over.
	void read_all(const std::vector<datagen::ShaderDataRecord>& shader_records,
	              const std::vector<datagen::ShaderTemplateRecord>& template_records)
	{
		shader_array = std::make_unique<Vector<ShaderData>>(shader_records.size(), allocator);
		for (size_t i = 0; i < shader_records.size(); ++i)
			read_record(datagen::shader_data_record(shader_records[i]), (*shader_array)[i]);
		template_array = std::make_unique<Vector<ShaderTemplateData>>(template_records.size(), allocator);
		for (size_t i = 0; i < template_records.size(); ++i)
			read_record(datagen::shader_template_record(template_records[i]), (*template_array)[i]);
	}

	Allocator& allocator;
	std::deque<std::unique_ptr<ShaderData>> shaders;
	std::deque<std::unique_ptr<ShaderTemplateData>> templates;
	std::unique_ptr<Vector<ShaderData>> shader_array;
	std::unique_ptr<Vector<ShaderTemplateData>> template_array;
};

inline RenderResourceContext& new_resource_context(void* device)
{
	return *static_cast<TestRenderDevice*>(device)->new_resource_context();
}

inline void complete_resource_context(void* device, RenderResourceContext& rrc)
{
	TestRenderDevice* d = static_cast<TestRenderDevice*>(device);
	RenderResourceContext* contexts[] = {&rrc};
	rrc.write_protect(true);
	d->dispatch(1, contexts);
	rrc.write_protect(false);
	d->release_resource_context(&rrc);
}

// The render globals (with the setting "x"), a test device and a manager on
// a trace allocator, wired as the render interface wires them.
class ShaderManagerFixture : public testing::Test {
protected:
	ShaderManagerFixture()
	    : globals("x = true, quality = 2"), allocator("ShaderManager test", memory_globals::default_allocator(), true),
	      library(memory_globals::default_allocator())
	{
		device.open(nullptr);
		manager = std::make_unique<ShaderManager>(allocator, 0);
		manager->set_render_resource_interface(&device, new_resource_context, complete_resource_context);
	}
	~ShaderManagerFixture() override
	{
		manager.reset();
		EXPECT_TRUE(device.errors().empty());
	}

	void add(ShaderData* d, const shader_resource::ShaderDataBlockHeader* defaults = nullptr)
	{
		manager->add_shaders(d, 1, defaults, new_resource_context, complete_resource_context, &device);
	}
	void remove(ShaderData* d) { manager->remove_shaders(d, 1); }
	unsigned context(const char* name) { return manager->context_id(IdString32(name)); }

	ScopedErrorContextStack error_contexts;
	RenderGlobals globals;
	TraceAllocator allocator;
	TestRenderDevice device;
	std::unique_ptr<ShaderManager> manager;
	Library library;
};

}  // namespace kelvaron::test
