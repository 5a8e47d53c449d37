/*
 * Runs the shader manager against a test render device and checks what it binds, counts, allocates
 * and reports. The helpers build shader and template records, the fixture's library writes them
 * out and reads them back, and the manager registers the results by name. A ShaderTemplate is then
 * bound through init_shader_template, and its variables are read straight from the resource block
 * of each context. A bound template has to be released before it is destructed, and the tests take
 * their shaders and templates out of the manager before the fixture destroys it and looks for
 * device errors.
 */
#include "engine/renderer/resources/shader_manager.h"

#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/scene/render_camera.h"
#include "tests/engine/renderer/resources/shader_library_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvaron;
using namespace datagen;
using test::id;
using test::res;
using test::var;

namespace {

// A shader with one local buffer {color: VECTOR4, gloss: <gloss class>} and,
// when asked, the shared per-view buffer {time}.
ShaderDataRecord material_shader(const char* name, uint32_t gloss_class, bool per_view = false)
{
	ShaderDataRecord s;
	s.name = id(name);
	// Resources and cbuffers are filled in the same order, so index 0 is the material buffer in
	// both and index 1, when present, the per-view buffer. The shared buffer test relies on that
	// index.
	s.resources = {res(SHADER_CONSTANT_BUFFER, "c_material")};
	ShaderConstantBufferRecord cb;
	cb.variables = {var(SHADER_VECTOR4, "color"), var(gloss_class, "gloss")};
	s.cbuffers = {cb};
	if (per_view) {
		s.resources.push_back(res(SHADER_GLOBAL_CONSTANT_BUFFER, "c_per_view"));
		ShaderConstantBufferRecord view;
		view.variables = {var(SHADER_SCALAR, "time")};
		s.cbuffers.push_back(view);
	}
	ShaderPassRecord pass;
	pass.layer = id("opaque");
	s.passes = {pass};
	// Has to follow the last change to the variables. Tests that alter a finished record call
	// lay_out again for the same reason.
	lay_out(s);
	return s;
}

ShaderTemplateRecord template_of(const char* name, std::vector<ShaderTemplateContextRecord> contexts)
{
	ShaderTemplateRecord t;
	t.name = id(name);
	t.contexts = std::move(contexts);
	return t;
}

// Only reinterprets the bytes and copies nothing, so the block must outlive every use of the
// returned pointer. The tests keep it in a local for that.
const shader_resource::ShaderDataBlockHeader* header(const Bytes& block)
{
	return reinterpret_cast<const shader_resource::ShaderDataBlockHeader*>(block.data());
}

// Reads n floats of a variable from the block bound in a context, finding the offset by name
// through the shader's binder. The context must have a shader, since it is dereferenced unchecked.
// An unknown variable gives an empty vector, which fails the comparison instead of reading some
// other offset.
std::vector<float> values(const ShaderTemplate& t, unsigned context, const char* variable, unsigned n)
{
	const ShaderTemplate::Context& c = t.context(context);
	const ShaderVariable* v = c.shader->object_variable_binder().custom_variable(IdString32(variable));
	if (!v)
		return {};
	return test::floats_at(c.resources->data, v->offset, n);
}

// The match must be at position 0: "DEALLOC_SHADER" contains "ALLOC_SHADER" from position 2 on, so
// a plain search would count deallocations as allocations too.
std::vector<std::string> lines_of_type(const test::TestRenderDevice& device, const char* prefix)
{
	std::vector<std::string> out;
	for (const std::string& l : device.resource_lines())
		if (l.rfind(prefix, 0) == 0)
			out.push_back(l);
	return out;
}

using ShaderManagerLibrary = test::ShaderManagerFixture;

}  // namespace

TEST_F(ShaderManagerLibrary, permutations_are_bound_by_setting_and_rebinding_carries_values_by_name)
{
	// The conditional entry stands first and the unconditional one last, so lit_plain is chosen
	// only when lit_x does not hold. Gloss is a scalar in one and a two-component vector in the
	// other, which is what makes its value impossible to carry over.
	library.read_all({material_shader("lit_x", SHADER_SCALAR), material_shader("lit_plain", SHADER_VECTOR2)},
	                 {template_of("lit", {{id("default"),
	                                        {{id("lit_x"), "render_setting(x)"}, {id("lit_plain"), ""}}}})});
	// The gloss default has a single float. In lit_plain, where gloss has two components, the
	// second therefore reads as 0.
	const Bytes defaults = default_data_block({{id("color"), {1, 1, 1, 1}}, {id("gloss"), {0.25f}}});
	manager->add_shaders_and_templates(library.template_array->begin(), 1, library.shader_array->begin(), 2,
	                                   header(defaults));
	EXPECT_EQ(1u, manager->shader_template_ref_count(IdString32("lit")));
	EXPECT_EQ(1u, manager->shader_ref_count(IdString32("lit_x")));
	EXPECT_EQ(1u, manager->shader_ref_count(IdString32("lit_plain")));
	// Both permutations are loaded although only lit_x will be bound: with x true neither
	// condition is certainly false.
	EXPECT_EQ(2u, lines_of_type(device, "ALLOC_SHADER").size());
	const unsigned def = context("default");
	// Context ids start at 0 and this is the first context registered. An assertion, because the
	// id is used as an index below.
	ASSERT_EQ(0u, def);

	ShaderTemplate t(memory_globals::default_allocator());
	ASSERT_TRUE(manager->init_shader_template(IdString32("lit"), &t));
	EXPECT_TRUE(t.initialized());
	EXPECT_EQ(manager->shader(IdString32("lit_x")), t.context(def).shader);
	EXPECT_EQ((std::vector<float>{1, 1, 1, 1}), values(t, def, "color", 4));
	EXPECT_EQ((std::vector<float>{0.25f}), values(t, def, "gloss", 1));

	shader_helper::set_vector4(t, IdString32("color"), Vector4{0.1f, 0.2f, 0.3f, 0.4f});
	shader_helper::set_scalar(t, IdString32("gloss"), 0.9f);
	// The variable has four components; a three-component read takes the leading ones, so y is the
	// 0.2 set above.
	Vector3 color;
	ASSERT_TRUE(shader_helper::get_vector3(t, IdString32("color"), &color));
	EXPECT_EQ(0.2f, color.y);

	// With the setting off the template re-binds to the other permutation: the
	// colour keeps its value, the gloss changed class and starts from its default.
	(*render_globals::render_settings())["x"] = false;
	// The template is bound again without a release in between. The old block must still be there
	// for its values to be carried over.
	ASSERT_TRUE(manager->init_shader_template(IdString32("lit"), &t));
	EXPECT_EQ(manager->shader(IdString32("lit_plain")), t.context(def).shader);
	EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), values(t, def, "color", 4));
	EXPECT_EQ((std::vector<float>{0.25f, 0.0f}), values(t, def, "gloss", 2));
	// Rebinding returned the old permutation's block, so exactly one block is outstanding, now
	// with lit_plain.
	EXPECT_EQ(0u, manager->shader(IdString32("lit_x"))->n_resource_data());
	EXPECT_EQ(1u, manager->shader(IdString32("lit_plain"))->n_resource_data());

	// The block goes back to its shader while that shader is still registered; the removals come
	// after.
	t.release();
	EXPECT_EQ(0u, manager->shader(IdString32("lit_plain"))->n_resource_data());
	manager->remove_shaders(library.shader_array->begin(), 2);
	manager->remove_shader_templates(library.template_array->begin(), 1);
	EXPECT_EQ(2u, lines_of_type(device, "DEALLOC_SHADER").size());
}

TEST_F(ShaderManagerLibrary, certainly_false_permutations_are_not_loaded)
{
	(*render_globals::render_settings())["x"] = false;
	// With x false the three entries cover the three outcomes: lit_x certainly fails, lit_ps4
	// cannot be decided, and lit_plain has no condition.
	library.read_all({material_shader("lit_x", SHADER_SCALAR), material_shader("lit_plain", SHADER_SCALAR),
	                  material_shader("lit_ps4", SHADER_SCALAR)},
	                 {template_of("lit", {{id("default"),
	                                        {{id("lit_x"), "render_setting(x)"},
	                                         {id("lit_ps4"), "on_platform(PS4)"},
	                                         {id("lit_plain"), ""}}}})});
	manager->add_shaders_and_templates(library.template_array->begin(), 1, library.shader_array->begin(), 3, nullptr);
	EXPECT_EQ(nullptr, manager->shader(IdString32("lit_x")));
	// A condition the runtime cannot answer loads its shader, but never binds it.
	ASSERT_NE(nullptr, manager->shader(IdString32("lit_ps4")));
	ShaderTemplate t(memory_globals::default_allocator());
	ASSERT_TRUE(manager->init_shader_template(IdString32("lit"), &t));
	// lit_ps4 is loaded and stands before lit_plain in the list, yet it is passed over, because
	// binding needs a condition that certainly holds.
	EXPECT_EQ(manager->shader(IdString32("lit_plain")), t.context(0).shader);
	t.release();
	// The whole array is handed back, including lit_x, which was never registered; removing an
	// unregistered name has no effect.
	manager->remove_shaders(library.shader_array->begin(), 3);
	manager->remove_shader_templates(library.template_array->begin(), 1);
}

TEST_F(ShaderManagerLibrary, permutation_choice_takes_the_first_entry_that_certainly_holds)
{
	ShaderData* a = library.shader(material_shader("a", SHADER_SCALAR));
	ShaderData* b = library.shader(material_shader("b", SHADER_SCALAR));
	ShaderData* plain = library.shader(material_shader("plain", SHADER_SCALAR));
	// Adding the shaders directly, not together with the template, skips the filtering by
	// condition. So "a" is registered even though its condition is false, and only the choice at
	// binding can reject it.
	add(a);
	add(b);
	add(plain);
	// With x true, "default" passes over ghost and a, then stops at b before reaching plain.
	// "neither" rejects a and falls through to plain. "unknowable" has one undecidable entry and
	// nothing to fall back on.
	const ShaderTemplateData* data = library.shader_template(template_of(
	    "choice", {{id("default"),
	                {{id("ghost"), ""}, {id("a"), "!render_setting(x)"}, {id("b"), "render_setting(x)"}, {id("plain"), ""}}},
	               {id("neither"), {{id("a"), "!render_setting(x)"}, {id("plain"), ""}}},
	               {id("unknowable"), {{id("a"), "on_platform(PS4)"}}}}));
	manager->add_shader_templates(data, 1);
	ShaderTemplate t(memory_globals::default_allocator());
	ASSERT_TRUE(manager->init_shader_template(IdString32("choice"), &t));
	// "ghost" was never added: its entry is passed over, never dereferenced.
	EXPECT_EQ(manager->shader(IdString32("b")), t.context(context("default")).shader);
	EXPECT_EQ(manager->shader(IdString32("plain")), t.context(context("neither")).shader);
	// A context without a usable permutation can still be asked for; it just has neither shader
	// nor block. Callers have to check for null, and it is still included in the count of three.
	const ShaderTemplate::Context& unknowable = t.context(context("unknowable"));
	EXPECT_EQ(nullptr, unknowable.shader);
	EXPECT_EQ(nullptr, unknowable.resources);
	EXPECT_EQ(3u, t.n_contexts());
	t.release();
	remove(a);
	remove(b);
	remove(plain);
	manager->remove_shader_templates(data, 1);
}

TEST_F(ShaderManagerLibrary, re_adding_changed_data_reallocates_the_same_shader_and_keeps_values)
{
	const ShaderDataRecord first = material_shader("lit", SHADER_SCALAR);
	ShaderDataRecord changed = first;
	// Inserting at the front pushes color and gloss to new offsets, so values kept by offset
	// instead of by name would come out wrong. The record keeps the name "lit", which makes the
	// second add a replacement.
	changed.cbuffers[0].variables.insert(changed.cbuffers[0].variables.begin(), var(SHADER_VECTOR4, "tint"));
	lay_out(changed);
	ShaderData* a = library.shader(first);
	ShaderData* b = library.shader(changed);
	// The defaults already name tint, which the first version of the shader lacks; it only matters
	// once the changed data is added.
	const Bytes defaults = default_data_block({{id("tint"), {5, 5, 5, 5}}, {id("gloss"), {0.5f}}});
	add(a, header(defaults));
	const ShaderTemplateData* data = library.shader_template(template_of("lit", {{id("default"), {{id("lit"), ""}}}}));
	manager->add_shader_templates(data, 1);
	ShaderTemplate t(memory_globals::default_allocator());
	ASSERT_TRUE(manager->init_shader_template(IdString32("lit"), &t));
	shader_helper::set_vector4(t, IdString32("color"), Vector4{1, 2, 3, 4});
	Shader* shader = manager->shader(IdString32("lit"));
	const RenderResource::Handle before = shader->render_resource_handle;
	// Empties the log so that it holds only what the second add causes.
	device.clear_resource_log();

	// The Shader object stays at its address, so pointers to it remain good, but it now refers to
	// b. The record b therefore has to live as long as the shader is registered.
	add(b, header(defaults));
	EXPECT_EQ(shader, manager->shader(IdString32("lit")));
	EXPECT_EQ(2u, manager->shader_ref_count(IdString32("lit")));
	EXPECT_EQ(b, &shader->shader_data());
	ASSERT_EQ(2u, device.resource_log().size());
	char dealloc[64], alloc[64];
	// The expected lines fix the order as well as the handles: the old resource is given up first,
	// then the new one is allocated under a different handle.
	snprintf(dealloc, sizeof(dealloc), "DEALLOC_SHADER 0x%08x", before);
	snprintf(alloc, sizeof(alloc), "ALLOC_SHADER 0x%08x", shader->render_resource_handle);
	EXPECT_EQ((std::vector<std::string>{dealloc, alloc}), device.resource_lines());
	EXPECT_NE(before, shader->render_resource_handle);
	EXPECT_EQ(RenderResource::SHADER, render_resource::handle_type(shader->render_resource_handle));
	// The block was laid out anew: the colour moved and kept its value, the new
	// variable has its default.
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), values(t, 0, "color", 4));
	// Tint takes four floats of 4 bytes, so color now starts 16 bytes into the buffer, added to
	// the buffer's own offset in the block. The template was not bound again: the add itself moved
	// the values.
	EXPECT_EQ(16u + b->cbuffer_reflections[0].offset,
	          shader->object_variable_binder().custom_variable(IdString32("color"))->offset);
	EXPECT_EQ((std::vector<float>{5, 5, 5, 5}), values(t, 0, "tint", 4));
	EXPECT_EQ((std::vector<float>{0.5f}), values(t, 0, "gloss", 1));

	t.release();
	// Two adds under one name need two removals, whichever data was passed to them; the count goes
	// 2, 1, gone.
	remove(b);
	EXPECT_EQ(1u, manager->shader_ref_count(IdString32("lit")));
	remove(b);
	EXPECT_EQ(nullptr, manager->shader(IdString32("lit")));
	manager->remove_shader_templates(data, 1);
}

TEST_F(ShaderManagerLibrary, a_shared_global_buffer_is_counted_and_updated_once_per_view)
{
	ShaderData* a = library.shader(material_shader("a", SHADER_SCALAR, true));
	ShaderData* b = library.shader(material_shader("b", SHADER_SCALAR, true));
	add(a);
	add(b);
	const ShaderManager::GlobalConstantBuffer* g = manager->global_constant_buffer(IdString32("c_per_view"));
	ASSERT_NE(nullptr, g);
	// Two shaders use the buffer, but the device sees a single allocation, and both shader records
	// receive its handle and memory.
	EXPECT_EQ(2u, g->reference_count);
	EXPECT_EQ(1u, lines_of_type(device, "ALLOC_CONSTANT_BUFFER").size());
	EXPECT_EQ(g->constant_buffer.render_resource_handle, a->cbuffer_templates[1].render_resource_handle);
	EXPECT_EQ(g->constant_buffer.buffer, b->cbuffer_templates[1].buffer);

	// A block of a shader refers to the shared buffer in its global slot.
	Shader* shader = manager->shader(IdString32("a"));
	ShaderResources* block = shader->new_resource_data(nullptr);
	ShaderConstantBuffer slot;
	// Copies the slot out of the raw block, which avoids reading it through a cast pointer that
	// might break alignment or aliasing rules.
	memcpy(static_cast<void*>(&slot), static_cast<char*>(block->data) + a->resource_reflection.resources[1].offset,
	       sizeof(slot));
	EXPECT_EQ(g->constant_buffer.buffer, slot.buffer);
	EXPECT_EQ(g->constant_buffer.render_resource_handle, slot.render_resource_handle);
	shader->release_resource_data(block);

	CameraData cd{0.1f, 1000.0f, 0.785398f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION};
	RenderCamera camera(cd, matrix4x4_identity());
	shader_helper::PerViewVariableBinder::UpdateInput input;
	input.camera = &camera;
	input.time = 12.5f;
	RenderContext* rc = device.new_context();
	// The update writes the buffer's memory and also records one package in the render context,
	// which reaches the device at the dispatch. Both copies are checked below; time is the
	// buffer's only variable and so lies at offset 0.
	manager->update_global_constant_buffers(input, rc);
	device.dispatch(1, &rc);
	device.release_context(rc);
	ASSERT_EQ(1u, device.frame().size());
	ASSERT_EQ(1u, device.frame()[0].packages.size());
	const test::TestRenderDevice::Package& p = device.frame()[0].packages[0];
	EXPECT_EQ(unsigned(RenderContext::UPDATE_CONSTANT_BUFFER), p.type);
	const auto update = p.as<RenderContext::ConstantBufferUpdate>();
	EXPECT_EQ(g->constant_buffer.render_resource_handle, update.scb.render_resource_handle);
	EXPECT_EQ(12.5f, test::float_at(p.payload.data(), update.data_offset));
	EXPECT_EQ(12.5f, test::float_at(g->constant_buffer.buffer, 0));

	// The first removal only lowers the count. The buffer is deallocated when the last shader
	// using it goes, so it is looked up by name again here and not through the earlier pointer.
	remove(a);
	EXPECT_EQ(1u, manager->global_constant_buffer(IdString32("c_per_view"))->reference_count);
	EXPECT_EQ(0u, lines_of_type(device, "DEALLOC_CONSTANT_BUFFER").size());
	remove(b);
	EXPECT_EQ(nullptr, manager->global_constant_buffer(IdString32("c_per_view")));
	EXPECT_EQ(1u, lines_of_type(device, "DEALLOC_CONSTANT_BUFFER").size());
}

TEST_F(ShaderManagerLibrary, shaders_and_templates_are_reference_counted_by_name)
{
	ShaderData* d = library.shader(material_shader("s", SHADER_SCALAR, true));
	add(d);
	add(d);
	EXPECT_EQ(2u, manager->shader_ref_count(IdString32("s")));
	// Re-adding gives the shader's global buffers up before taking them again;
	// with no other user the buffer is made anew.
	EXPECT_EQ(2u, lines_of_type(device, "ALLOC_CONSTANT_BUFFER").size());
	EXPECT_EQ(1u, lines_of_type(device, "DEALLOC_CONSTANT_BUFFER").size());
	// The buffer is counted once per registered shader, not once per add: the shader's count is 2,
	// the buffer's 1.
	EXPECT_EQ(1u, manager->global_constant_buffer(IdString32("c_per_view"))->reference_count);
	remove(d);
	EXPECT_NE(nullptr, manager->shader(IdString32("s")));
	remove(d);
	EXPECT_EQ(nullptr, manager->shader(IdString32("s")));
	EXPECT_EQ(nullptr, manager->global_constant_buffer(IdString32("c_per_view")));
	remove(d);  // a name no longer registered changes nothing

	// A context with no permutations is enough here, since only the registration is counted.
	// Removal by name and by data each take one reference, and a third removal leaves the count at
	// 0.
	const ShaderTemplateData* t = library.shader_template(template_of("t", {{id("default"), {}}}));
	manager->add_shader_templates(t, 1);
	manager->add_shader_templates(t, 1);
	EXPECT_EQ(2u, manager->shader_template_ref_count(IdString32("t")));
	manager->remove_shader_template(IdString32("t"));
	manager->remove_shader_templates(t, 1);
	manager->remove_shader_template(IdString32("t"));
	EXPECT_EQ(0u, manager->shader_template_ref_count(IdString32("t")));
}

TEST_F(ShaderManagerLibrary, context_ids_only_grow)
{
	// A plain lookup of an unknown name must not register it, hence the check that there are still
	// no contexts.
	EXPECT_EQ(ShaderManager::INVALID_CONTEXT_ID, context("shadow"));
	EXPECT_EQ(0u, manager->num_contexts());
	const ShaderTemplateData* t =
	    library.shader_template(template_of("t", {{id("default"), {}}, {id("shadow"), {}}}));
	manager->add_shader_templates(t, 1);
	EXPECT_EQ(0u, context("default"));
	EXPECT_EQ(1u, context("shadow"));
	// Passing true registers an unknown name and gives it the next free id.
	EXPECT_EQ(2u, manager->context_id(IdString32("outline"), true));
	EXPECT_EQ(IdString32("shadow"), manager->context_name(1));
	// The invalid id and one past the end, 7 with three contexts registered, both give the name
	// with all bits set instead of failing.
	EXPECT_EQ(0xFFFFFFFFu, manager->context_name(ShaderManager::INVALID_CONTEXT_ID).id());
	EXPECT_EQ(0xFFFFFFFFu, manager->context_name(7).id());
	manager->remove_shader_templates(t, 1);
	// Ids index the contexts of templates, so removing the template that introduced a name must
	// not free or renumber its id.
	EXPECT_EQ(1u, context("shadow"));
}

TEST_F(ShaderManagerLibrary, a_template_is_registered_once_whatever_the_order_of_its_contexts)
{
	(*render_globals::render_settings())["x"] = false;
	// With x false only the "default" contexts find a loadable permutation. It comes first in one
	// template and last in the next, and is absent in the third, which is then not registered at
	// all.
	library.read_all({material_shader("s", SHADER_SCALAR)},
	                 {template_of("found_first", {{id("default"), {{id("s"), ""}}},
	                                              {id("shadow"), {{id("s"), "render_setting(x)"}}}}),
	                  template_of("found_last", {{id("shadow"), {{id("s"), "render_setting(x)"}}},
	                                             {id("default"), {{id("s"), ""}}}}),
	                  template_of("nothing", {{id("shadow"), {{id("s"), "render_setting(x)"}}}})});
	manager->add_shaders_and_templates(library.template_array->begin(), 3, library.shader_array->begin(), 1, nullptr);
	EXPECT_EQ(1u, manager->shader_template_ref_count(IdString32("found_first")));
	EXPECT_EQ(1u, manager->shader_template_ref_count(IdString32("found_last")));
	EXPECT_EQ(0u, manager->shader_template_ref_count(IdString32("nothing")));
	// Each of the two registered templates took a reference to the shader, so it takes two
	// removals to clear it.
	EXPECT_EQ(2u, manager->shader_ref_count(IdString32("s")));
	manager->remove_shaders(library.shader_array->begin(), 1);
	manager->remove_shaders(library.shader_array->begin(), 1);
	manager->remove_shader_templates(library.template_array->begin(), 3);
}

TEST_F(ShaderManagerLibrary, contexts_a_rebinding_drops_give_their_blocks_back)
{
	ShaderData* d = library.shader(material_shader("s", SHADER_SCALAR));
	add(d);
	const ShaderTemplateData* both =
	    library.shader_template(template_of("t", {{id("default"), {{id("s"), ""}}}, {id("shadow"), {{id("s"), ""}}}}));
	// Has the same name as the description above but only one context, so adding it later replaces
	// that one for the next binding.
	const ShaderTemplateData* one = library.shader_template(template_of("t", {{id("default"), {{id("s"), ""}}}}));
	manager->add_shader_templates(both, 1);
	ShaderTemplate t(memory_globals::default_allocator());
	ASSERT_TRUE(manager->init_shader_template(IdString32("t"), &t));
	Shader* s = manager->shader(IdString32("s"));
	// One block for each context, though both use the same shader.
	EXPECT_EQ(2u, s->n_resource_data());
	manager->add_shader_templates(one, 1);  // a later add replaces the description
	ASSERT_TRUE(manager->init_shader_template(IdString32("t"), &t));
	EXPECT_EQ(1u, s->n_resource_data());
	// The dropped context keeps its id and can still be asked for; it merely has no shader.
	EXPECT_EQ(nullptr, t.context(context("shadow")).shader);
	t.release();
	EXPECT_EQ(0u, s->n_resource_data());
	// Releasing twice, or a template that was never bound, does nothing.
	t.release();
	ShaderTemplate never(memory_globals::default_allocator());
	never.release();
	remove(d);
	// Both descriptions were added under one name, so two references have to be given back.
	manager->remove_shader_template(IdString32("t"));
	manager->remove_shader_template(IdString32("t"));
}

TEST_F(ShaderManagerLibrary, a_missing_template_falls_back_unless_missing_shaders_assert)
{
	ShaderData* d = library.shader(material_shader("fallback", SHADER_SCALAR));
	add(d);
	const ShaderTemplateData* data =
	    library.shader_template(template_of("fallback", {{id("default"), {{id("fallback"), ""}}}}));
	manager->add_shader_templates(data, 1);
	render_globals::set_default_shader(IdString32("missing_shader"), IdString32("fallback"));

	render_globals::set_assert_on_missing_shader(false);
	{
		test::ScopedConsole console;
		ShaderTemplate t(memory_globals::default_allocator());
		// The fallback counts as success: the call returns true and the template carries the
		// fallback's name, not the one asked for. The name that was missing appears only in the
		// warning.
		EXPECT_TRUE(manager->init_shader_template(IdString32("absent"), &t));
		EXPECT_EQ(IdString32("fallback"), t.name());
		EXPECT_EQ(manager->shader(IdString32("fallback")), t.context(0).shader);
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
		EXPECT_EQ(std::string("warning|Shaders|Can't find shader: ") + IdString32("absent").to_id_hex(),
		          test::ConsoleRecorder::messages[0]);
		t.release();
	}
	render_globals::set_assert_on_missing_shader(true);
	{
		test::ScopedConsole console;
		ShaderTemplate t(memory_globals::default_allocator());
		// With the setting on there is no fallback. The call returns false and the template keeps
		// the name asked for, with no block to release.
		EXPECT_FALSE(manager->init_shader_template(IdString32("absent"), &t));
		EXPECT_EQ(IdString32("absent"), t.name());
		EXPECT_FALSE(t.shader_exists());
	}
	remove(d);
	manager->remove_shader_templates(data, 1);
}

TEST_F(ShaderManagerLibrary, a_template_without_data_is_no_such_shader)
{
	ShaderTemplate t(memory_globals::default_allocator());
	// Calls initialize directly with null data, skipping the manager's lookup by name. The
	// template must then count as missing, and releasing it must do no harm.
	t.initialize(IdString32("none"), nullptr, manager.get(), manager->environment());
	EXPECT_FALSE(t.shader_exists());
	EXPECT_FALSE(t.initialized());
	t.release();
}

using ShaderManagerLibraryDeathTest = ShaderManagerLibrary;

// EXPECT_EXIT runs its statement in a child process, so nothing done in there changes this
// process's manager. That is why one remove at the end is enough, and clash needs none.
TEST_F(ShaderManagerLibraryDeathTest, misuse_is_reported_with_its_text)
{
	ShaderData* d = library.shader(material_shader("s", SHADER_SCALAR, true));
	add(d);
	const ShaderTemplateData* data = library.shader_template(template_of("t", {{id("default"), {{id("s"), ""}}}}));
	manager->add_shader_templates(data, 1);

	// Binding a missing name does not end the process; only asking for a context does. So the
	// template is prepared out here, under a console double, and just the access runs in the
	// child.
	ShaderTemplate missing(memory_globals::default_allocator());
	{
		test::ScopedConsole console;
		manager->init_shader_template(IdString32("absent"), &missing);
	}
	EXPECT_EXIT(missing.context(0), testing::ExitedWithCode(1),
	            test::literal(std::string("Assertion failed: shader_exists()\n\nThe shader '") +
	                          IdString32("absent").to_string() + "' does not exist."));

	// Only context 0 exists, so 5 is out of range. An id beyond the registered ones has the name
	// with all bits set, which is the ffffffff in the message.
	EXPECT_EXIT(
	    {
		    ShaderTemplate t(memory_globals::default_allocator());
		    manager->init_shader_template(IdString32("t"), &t);
		    t.context(5);
	    },
	    testing::ExitedWithCode(1),
	    test::literal(std::string("Assertion failed: context < _contexts.size()\n\nThe shader '") +
	                  IdString32("t").to_string() + "' lacks a context named '#ID[ffffffff]'."));
	// The template is bound but not released, and its destructor at the end of the block reports
	// that. This text is given as a regular expression, so its brackets are escaped by hand, where
	// the others go through test::literal.
	EXPECT_EXIT(
	    {
		    ShaderTemplate t(memory_globals::default_allocator());
		    manager->init_shader_template(IdString32("t"), &t);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: _contexts\\[i\\].resources == nullptr\n\nShaderTemplate was not properly released before "
	    "it was destructed.");

	// Uses the same global buffer name as "s" but with one more variable. A shared buffer can have
	// only one layout, so the add has to be refused.
	ShaderDataRecord other = material_shader("other", SHADER_SCALAR, true);
	other.cbuffers[1].variables.push_back(var(SHADER_SCALAR, "delta_time"));
	lay_out(other);
	ShaderData* clash = library.shader(other);
	EXPECT_EXIT(add(clash), testing::ExitedWithCode(1),
	            test::literal(std::string("Assertion failed: cb_reflection == it->second.cb_reflection\n\nThe "
	                                      "reflection of the global constant buffer '") +
	                          IdString32("c_per_view").to_id_hex() + "' differ from the one already registered."));
	remove(d);
	manager->remove_shader_templates(data, 1);
}

using ShaderManagerThreaded = ShaderManagerLibrary;

TEST_F(ShaderManagerThreaded, templates_bind_and_release_while_views_update)
{
	ShaderData* d = library.shader(material_shader("s", SHADER_SCALAR, true));
	add(d);
	const ShaderTemplateData* data = library.shader_template(template_of("t", {{id("default"), {{id("s"), ""}}}}));
	manager->add_shader_templates(data, 1);
	CameraData cd{0.1f, 1000.0f, 0.785398f, -1, 1, -1, 1, CameraData::PERSPECTIVE_PROJECTION};
	RenderCamera camera(cd, matrix4x4_identity());
	std::vector<std::thread> threads;
	for (int w = 0; w < 3; ++w) {
		// The counter w is captured by value, as it changes while the threads start. The rest is
		// captured by reference, which holds because the threads are joined before this scope
		// ends. Each pass has its own template; the manager and the shader are shared.
		threads.emplace_back([&, w] {
			for (int i = 0; i < 50; ++i) {
				ShaderTemplate t(memory_globals::default_allocator());
				manager->init_shader_template(IdString32("t"), &t);
				shader_helper::set_scalar(t, IdString32("gloss"), float(w));
				t.release();
			}
		});
	}
	threads.emplace_back([&] {
		shader_helper::PerViewVariableBinder::UpdateInput input;
		input.camera = &camera;
		for (int i = 0; i < 50; ++i) {
			input.time = float(i);
			// No render context is given, so only the buffer's memory can be checked afterwards,
			// not a package.
			manager->update_global_constant_buffers(input, nullptr);
		}
	});
	for (std::thread& t : threads)
		t.join();
	// A single thread updates the buffer with times 0 to 49, so the last value is 49 however the
	// threads interleave. The 150 blocks taken by the other three threads must all have come back.
	EXPECT_EQ(49.0f, test::float_at(manager->global_constant_buffer(IdString32("c_per_view"))->constant_buffer.buffer, 0));
	EXPECT_EQ(0u, manager->shader(IdString32("s"))->n_resource_data());
	remove(d);
	manager->remove_shader_templates(data, 1);
}
