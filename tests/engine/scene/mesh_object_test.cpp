// Mesh objects and their render-side twins: records read as a unit resource
// holds them, materials per slot (missing ones included), the state packages
// and what the twin does with them, render job uids and the checks that keep
// broken skins and sort values out.

#include "engine/material/material_editor.h"
#include "tests/engine/scene/mesh_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using test::heap;
using test::id;

namespace {

using MeshObjects = test::MeshWorld;

}  // namespace

// The template read from the records has a node index but no materials and no graph. Materials are
// made when a mesh is constructed from it, and spawn() then binds the copy to the graph.
TEST_F(MeshObjects, the_record_names_its_geometry_skin_and_node_and_a_spawn_copies_it)
{
	EXPECT_EQ(IdString32("body"), templ->name());
	EXPECT_EQ(geometry.get(), templ->geometry());
	EXPECT_EQ(skin.get(), templ->skin());
	EXPECT_EQ(0, templ->node().index());
	EXPECT_EQ(unsigned(renderable::VIEWPORT_VISIBLE), templ->flags());
	EXPECT_EQ(MeshObject::MESH_OBJECT_MARKER, templ->_marker);
	EXPECT_EQ(renderable::ALL_CONTEXTS, templ->visibility_contexts());
	EXPECT_TRUE(templ->materials().empty());

	MeshObject& m = spawn();
	EXPECT_EQ(IdString32("body"), m.name());
	EXPECT_EQ(skin.get(), m.skin());
	EXPECT_EQ(&graph, &m.node().scene_graph());
	// Node 0 stands at (0, 51, 0) in the fixture's graph, so this height shows that the copy takes
	// its pose from the bound graph.
	EXPECT_EQ(51.0f, translation(m.world()).y);
	EXPECT_EQ(5.1f, m.bounding_volume().radius);
	ASSERT_EQ(2u, m.materials().size());
	EXPECT_EQ(IdString32("skin_a"), m.materials()[0]->name());
	EXPECT_EQ(IdString32("skin_b"), m.materials()[1]->name());
	EXPECT_EQ(Material::INIT_DEFER, m.materials()[0]->shader_init_mode());
	// The slot holds a separate material of the same name, not the manager's own object.
	EXPECT_NE(materials->material(IdString32("skin_a")), m.materials()[0]);
	EXPECT_TRUE(render_globals::material_editor()->has_material(m.materials()[1]));
}

TEST_F(MeshObjects, a_missing_material_is_reported_and_its_slot_gets_the_fallback)
{
	render_globals::set_default_shader(IdString32("missing_shader"), IdString32("lit"));
	// The geometry asks for skin_a and skin_b and this manager has just skin_b, so slot 0 misses
	// while slot 1 resolves. The assert setting decides whether the miss is a warning or ends the
	// process; the message is the same in both cases.
	MaterialManager* only_b = load_initialized({test::lit_material("skin_b", "skinned")});
	const std::string message = std::string("Failed looking up material: 'skin_a' in material manager for mesh '") +
	                            IdString32("body").to_string() + "' in unit '" +
	                            IdString64("units/body").to_string() + "'";
	render_globals::set_assert_on_missing_material(false);
	{
		test::ScopedConsole console;
		MeshObject& m = spawn(only_b);
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
		EXPECT_EQ("warning|MeshObject|" + message, test::ConsoleRecorder::messages[0]);
		ASSERT_EQ(2u, m.materials().size());
		// A copy of the manager's first material with the stand-in shader.
		EXPECT_EQ(IdString32("skin_b"), m.materials()[0]->name());
		// Both slots are now named skin_b, so the shader tells them apart: lit marks the fallback
		// in slot 0, skinned the real material in slot 1.
		EXPECT_EQ(IdString32("lit"), m.materials()[0]->shader());
		EXPECT_EQ(IdString32("skinned"), m.materials()[1]->shader());
		// Without a manager every slot gets an empty material with the stand-in shader.
		MeshObject bare(heap(), *templ, geometry.get(), nullptr, IdString64("units/body"));
		ASSERT_EQ(2u, bare.materials().size());
		EXPECT_FALSE(bare.materials()[1]->has_material_template());
		EXPECT_EQ(IdString32("lit"), bare.materials()[1]->shader());
	}
	render_globals::set_assert_on_missing_material(true);
	// The exit takes place in gtest's child process, so the fixture stays usable for the checks
	// below.
	EXPECT_EXIT(spawn(only_b), testing::ExitedWithCode(1), test::literal(message));
	// Under a returning strategy the error still leaves a material in the slot.
	auto check = [&] {
		test::ScopedReturningReports reports;
		MeshObject m(heap(), *templ, geometry.get(), only_b, IdString64("units/body"));
		fprintf(stderr, "slots=%u filled=%d\n", m.materials().size(),
		        m.materials()[0] != nullptr && m.materials()[1] != nullptr);
		fflush(stderr);
		// _exit() skips destructors and exit handlers, so the fixture is not torn down in the
		// child. The result reaches the parent as text on stderr, which EXPECT_EXIT matches.
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "slots=2 filled=1\n");
}

TEST_F(MeshObjects, set_material_replaces_every_slot_of_the_name)
{
	// A geometry whose two slots share one name.
	datagen::MeshGeometryRecord twin_slots = test::skinned_geometry();
	twin_slots.materials = {"skin_a", "skin_a"};
	// Passed to the mesh by address, so it is declared first and outlives m.
	MeshGeometry g(heap());
	test::read_mesh_record(datagen::mesh_geometry_record(twin_slots), g);
	MeshObject m(heap(), *templ, &g, materials, IdString64("units/body"));
	// Nothing is attached here, so the handles are set by hand to show which slot the result
	// reports: 41 means the last slot replaced, not the first. When no slot has the name, the
	// result is 0 and null.
	m.materials()[0]->render_handle = 40;
	m.materials()[1]->render_handle = 41;
	MeshObject::SetMaterialResult r = m.set_material(IdString32("skin_a"), *materials, IdString32("skin_b"));
	EXPECT_EQ(41u, r.old_material);
	EXPECT_EQ(m.materials()[1], r.new_material);
	EXPECT_EQ(IdString32("skin_b"), m.materials()[0]->name());
	EXPECT_EQ(IdString32("skin_b"), m.materials()[1]->name());
	EXPECT_EQ(Material::INIT_DEFER, r.new_material->shader_init_mode());
	r = m.set_material(IdString32("nothing"), *materials, IdString32("skin_b"));
	EXPECT_EQ(0u, r.old_material);
	EXPECT_EQ(nullptr, r.new_material);
}

TEST_F(MeshObjects, visibility_and_pass_flags_send_only_changes_and_only_when_attached)
{
	MeshObject& m = spawn();
	// On an unattached mesh both setters leave the stored values as they were, so a change made
	// too early is dropped, not kept for the attach.
	m.set_visibility(false);
	m.set_shader_pass_flags(8);
	EXPECT_EQ(renderable::ALL_CONTEXTS, m.visibility_contexts());
	EXPECT_EQ(0u, m.shader_pass_flags());
	EXPECT_TRUE(test::packages_of(srs.create_package_stream()).empty());

	RenderMeshObject* r = attach(m);
	m.set_visibility(true);  // already visible everywhere
	EXPECT_TRUE(test::packages_of(srs.create_package_stream()).empty());
	m.set_visibility_contexts(false, renderable::SHADOW_CASTER_CONTEXT);
	m.set_visibility_contexts(false, renderable::SHADOW_CASTER_CONTEXT);  // clearing always sends
	m.set_visibility_contexts(true, renderable::SHADOW_CASTER_CONTEXT);
	m.set_shader_pass_flags(8);
	m.set_shader_pass_flags(8);
	// Three packages for three calls: two clears, though the second changes nothing, and one set.
	// packages_of() leaves the stream readable, so apply() below still delivers them.
	std::vector<test::StreamPackage> created = test::packages_of(srs.create_package_stream());
	ASSERT_EQ(3u, created.size());
	auto v = created[1].as<MeshObject::SetVisibilityPackage>();
	EXPECT_EQ(unsigned(renderable::VIEWPORT_VISIBLE), v.flags);
	// All contexts are 0xFF and the shadow caster has the value 2, so the second clear carries
	// 0xFF & ~2 = 0xFD.
	EXPECT_EQ(0xFDu, v.contexts);
	EXPECT_EQ(16u, created[1].payload.size());
	EXPECT_EQ(test::RENDER_MESH_OBJECT_TYPE, v.header.object_type);
	EXPECT_EQ(m.render_handle, v.header.handle);
	std::vector<test::StreamPackage> updates = test::packages_of(srs.render_package_stream(0));
	// Pass flags travel on the update stream, visibility on the create stream. The second call
	// with 8 matches the stored value and adds no package.
	ASSERT_EQ(1u, updates.size());
	EXPECT_EQ(MeshObject::SET_SHADER_PASS_FLAGS, updates[0].type);
	EXPECT_EQ(8u, updates[0].as<MeshObject::SetShaderPassFlagsPackage>().flags);
	apply();
	EXPECT_EQ(0xFFu, r->visibility_contexts());
	EXPECT_EQ(8u, r->shader_pass_flags());
	EXPECT_TRUE(m.visibility(renderable::SHADOW_CASTER_CONTEXT | renderable::OCCLUDER_CONTEXT));
}

TEST_F(MeshObjects, the_twin_has_a_job_per_batch_and_follows_resources_and_sort_values)
{
	MeshObject& m = spawn();
	RenderMeshObject* r = attach(m);
	ASSERT_EQ(3u, r->batches().size());
	// Each batch is one triangle of three indices, so the offsets are 0, 3 and 6. Batches 0 and 2
	// draw slot 0 with bone set 0, batch 1 draws slot 1 with bone set 1.
	for (unsigned i = 0; i < 3; ++i) {
		const RenderJobPackage* job = r->batches()[i].render_job;
		EXPECT_EQ(BatchInfo::TRIANGLE_LIST, job->batch_info.primitive_type);
		EXPECT_EQ(1u, job->batch_info.primitives);
		EXPECT_EQ(3 * i, job->batch_info.index_offset);
		EXPECT_EQ(0u, job->batch_info.vertices);
		EXPECT_EQ(1u, job->batch_info.instances);
		ASSERT_EQ(3u, job->n_resources);
		EXPECT_EQ(unsigned(RenderResource::VERTEX_STREAM), render_job::resources(const_cast<RenderJobPackage*>(job))[0].type);
		EXPECT_EQ(unsigned(RenderResource::VERTEX_DECLARATION), render_job::resources(const_cast<RenderJobPackage*>(job))[1].type);
		EXPECT_EQ(unsigned(RenderResource::INDEX_STREAM), render_job::resources(const_cast<RenderJobPackage*>(job))[2].type);
		EXPECT_EQ(IdString64("units/body"), job->resource_tag);
		EXPECT_EQ(IdString32("body"), job->object_tag);
		EXPECT_EQ(IdString32(i == 1 ? "skin_b" : "skin_a"), job->batch_tag);
		EXPECT_EQ(twin(*m.materials()[i == 1 ? 1 : 0]), r->batches()[i].material.render_material);
		EXPECT_EQ(i == 1 ? 1u : 0u, r->batches()[i].bone_set);
	}
	// Both slots were bound once, in the environment with the mesh's skin weights.
	EXPECT_TRUE(twin(*m.materials()[0])->shader().initialized());
	EXPECT_TRUE(twin(*m.materials()[1])->shader().initialized());

	// The new resource is appended behind the three fixed ones in the job of each batch. Its type,
	// 5, equals the top byte of the handle 0x05000009.
	m.add_resource(0x05000009);
	apply();
	for (const auto& b : r->batches()) {
		ASSERT_EQ(4u, b.render_job->n_resources);
		EXPECT_EQ(0x05000009u, render_job::resources(b.render_job)[3].render_resource_handle);
		EXPECT_EQ(5u, render_job::resources(b.render_job)[3].type);
	}
	m.remove_resource(0x05000009);
	apply();
	for (const auto& b : r->batches())
		EXPECT_EQ(3u, b.render_job->n_resources);

	m.set_explicit_sort_value(65535);
	std::vector<test::StreamPackage> created = test::packages_of(srs.create_package_stream());
	ASSERT_EQ(1u, created.size());
	// The value is sent shifted up by three bits, 65535 * 8 = 524280, and the twin keeps it as
	// received.
	EXPECT_EQ(524280u, created[0].as<MeshObject::SetExplicitSortValuePackage>().sort_value);
	apply();
	EXPECT_EQ(524280u, r->explicit_sort_key());
	// 65536 equals the limit and fails the strict comparison, which makes 65535 the largest value
	// accepted. The expected text is a regular expression, hence the escaped brackets and dots.
	EXPECT_EXIT(m.set_explicit_sort_value(65536), testing::ExitedWithCode(1),
	            "Assertion failed: sort_value < \\(1 << render_sorting::N_DEPTH_BITS\\)\n\n"
	            "Sort value: 65536 is higher than the maximum allowed \\(65536\\)\\.");
}

// The two meshes have different render handles and their own material copies, yet their uids agree
// batch by batch. A uid therefore must not depend on the mesh's handle; the modifier is what sets
// one instance apart.
TEST_F(MeshObjects, equal_inputs_give_equal_uids_and_the_modifier_changes_them)
{
	MeshObject& a = spawn();
	MeshObject& b = spawn();
	RenderMeshObject* ra = attach(a);
	RenderMeshObject* rb = attach(b);
	std::vector<uint64_t> uids;
	for (unsigned i = 0; i < 3; ++i) {
		uids.push_back(ra->batches()[i].render_job->uid);
		EXPECT_EQ(ra->batches()[i].render_job->uid, rb->batches()[i].render_job->uid) << i;
	}
	// Batches 0 and 2 share material and resources but not their triangles.
	EXPECT_NE(uids[0], uids[2]);
	EXPECT_NE(uids[0], uids[1]);
	b.set_render_job_uid_modifier(7);
	std::vector<test::StreamPackage> updates = test::packages_of(srs.render_package_stream(0));
	ASSERT_EQ(1u, updates.size());
	// Eight bytes of header, object type and handle, plus the 4-byte modifier.
	EXPECT_EQ(12u, updates[0].payload.size());
	apply();
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_NE(uids[i], rb->batches()[i].render_job->uid) << i;
	// Modifier 0 must bring back the first uids, so a uid is worked out afresh from the unmodified
	// inputs. Mixing each modifier into the previous uid would not lead back here.
	b.set_render_job_uid_modifier(0);
	apply();
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(uids[i], rb->batches()[i].render_job->uid) << i;
}

TEST_F(MeshObjects, material_and_shader_packages_list_every_slot)
{
	MeshObject& m = spawn();
	attach(m);
	// attach() has already sent and applied a package of this kind, so the create stream holds
	// just the one from this call.
	m.update_materials();
	condition_language::Intrinsic extra(IdString32("wet"), &condition_intrinsics::num_skin_weights_intrinsic);
	m.update_shaders(&extra, 1);
	std::vector<test::StreamPackage> created = test::packages_of(srs.create_package_stream());
	ASSERT_EQ(1u, created.size());
	auto um = created[0].as<MeshObject::UpdateMaterialsPackage>();
	EXPECT_EQ(2u, um.num_handles);
	EXPECT_EQ(16u, um.handle_offset);
	// Type, handle, count and offset take 16 bytes and two 4-byte handles bring it to 24, so the
	// handle of slot 1 is at 16 + 4 = 20.
	EXPECT_EQ(24u, created[0].payload.size());
	EXPECT_EQ(m.materials()[1]->render_handle, test::u32_at(created[0].payload.data(), 20));
	std::vector<test::StreamPackage> updates = test::packages_of(srs.render_package_stream(0));
	ASSERT_EQ(1u, updates.size());
	auto us = updates[0].as<MeshObject::UpdateShadersPackage>();
	EXPECT_EQ(2u, us.num_material_templates);
	EXPECT_EQ(1u, us.num_intrinsics);
	EXPECT_EQ(20u, us.data_offset);
	// The fixed part is 20 bytes, followed by two 8-byte template pointers and one 24-byte
	// intrinsic. The pointer of slot 1 is at 20 + 8 = 28, which is not a multiple of 8, hence the
	// memcpy; the intrinsic starts at 20 + 16 = 36 with its name id.
	EXPECT_EQ(20u + 16u + 24u, updates[0].payload.size());
	const MaterialTemplate* t;
	memcpy(&t, updates[0].payload.data() + 28, sizeof(t));
	// The package carries the template's address, not its contents, so the template has to exist
	// until the package is applied.
	EXPECT_EQ(&m.materials()[1]->material_template(), t);
	EXPECT_EQ(IdString32("wet").id(), test::u32_at(updates[0].payload.data(), 36));
	apply();

	// A geometry without slots sends empty lists.
	MeshGeometry empty(heap());
	MeshObject bare(heap(), *templ, &empty, materials, IdString64("units/body"));
	// Handle and sri are set by hand so that the mesh sends. No twin is created for this handle,
	// so the packages are only measured and then dropped by reset(), not applied.
	bare.render_handle = next_handle++;
	bare.sri = &sri;
	bare.update_materials();
	bare.update_shaders(nullptr, 0);
	EXPECT_EQ(16u, test::packages_of(srs.create_package_stream())[0].payload.size());
	EXPECT_EQ(20u, test::packages_of(srs.render_package_stream(0))[0].payload.size());
	srs.reset();
}

TEST_F(MeshObjects, the_skin_weights_condition_reads_the_geometry)
{
	Allocator& a = heap();
	renderer::Environment env(a);
	env.user_data = geometry.get();
	// The context refers to env and does not copy it: clearing user_data afterwards changes the
	// second result to 0, the count without a geometry.
	renderer::intrinsics::EvalContext ctx{{env}, {}};
	EXPECT_EQ(4u, condition_intrinsics::num_skin_weights_intrinsic(nullptr, 0, &ctx));
	env.user_data = nullptr;
	EXPECT_EQ(0u, condition_intrinsics::num_skin_weights_intrinsic(nullptr, 0, &ctx));
}

// The skin is checked at two moments: against the batches' bone sets when the mesh is read, and
// against the graph's size when a copy is spawned into it.
TEST_F(MeshObjects, skins_that_do_not_fit_their_geometry_or_graph_are_dropped)
{
	// Batch 1 draws bone set 1, which a one-set skin does not have.
	datagen::SkinDataRecord one_set = test::three_bone_skin();
	one_set.bone_sets.pop_back();
	// The order has to be geometry, skin, mesh, as read_unit() reads them that way. The 1 and 2 in
	// the mesh record refer to the geometry and the skin, in the order the archive remembers them.
	unit_bytes = datagen::mesh_geometry_record(test::skinned_geometry());
	datagen::put_bytes(unit_bytes, datagen::skin_data_record(one_set));
	datagen::put_bytes(unit_bytes, datagen::mesh_object_record(id("body"), 0, 1, 2, 0));
	EXPECT_EXIT(read_unit(), testing::ExitedWithCode(1),
	            test::literal(std::string("Assertion failed: problem == nullptr\n\nMesh '") +
	                          IdString32("body").to_string() +
	                          "' cannot be skinned: a batch range names a bone set the skin does not have"));
	// The first read_unit() in here still sees the one-set skin stored above. With reports that
	// return, reading goes on after the failed assertion, and the mesh keeps its geometry but
	// loses its skin.
	auto check = [&] {
		test::ScopedReturningReports reports;
		read_unit();
		bool dropped_for_sets = templ->skin() == nullptr && templ->geometry() != nullptr;
		// A skin on node 2 of a graph of two nodes.
		unit_bytes = datagen::mesh_geometry_record(test::skinned_geometry());
		datagen::put_bytes(unit_bytes, datagen::skin_data_record(test::three_bone_skin()));
		datagen::put_bytes(unit_bytes, datagen::mesh_object_record(id("body"), 0, 1, 2, 0));
		read_unit();
		// Two nodes have the indices 0 and 1, so node 2 of the skin is out of range. The resize
		// comes before spawn(), which binds the mesh to the graph.
		graph.resize(2);
		MeshObject& m = spawn();
		bool dropped_for_nodes = m.skin() == nullptr;
		fprintf(stderr, "sets=%d nodes=%d\n", dropped_for_sets, dropped_for_nodes);
		fflush(stderr);
		_exit(0);
	};
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "sets=1 nodes=1\n");
}
