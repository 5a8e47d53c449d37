/*
 * Builds a tree of modifiers from configuration, flattens it into a linear list of steps and runs
 * that list into a render context, numbering the work in the sort key as it goes. Branches and
 * loops become jumps between steps. When two runs in a row find the same setting answers and an
 * unchanged resource set, the second writes down the steps it took, and later runs replay those
 * without walking. Loading, unloading and reloading a resource drop that record. A generator must
 * be unloaded before it is destroyed.
 */
#include "application/rendering/resource_generator/resource_generator.h"

#include "application/rendering/render_interface.h"
#include "application/rendering/resource_generator/atlased_shadow_mapping.h"
#include "application/rendering/resource_generator/branch_modifier.h"
#include "application/rendering/resource_generator/cascaded_shadow_mapping.h"
#include "application/rendering/resource_generator/compute_kernel.h"
#include "application/rendering/resource_generator/deferred_shading.h"
#include "application/rendering/resource_generator/fullscreen_pass.h"
#include "application/rendering/resource_generator/generate_mips_modifier.h"
#include "application/rendering/resource_generator/loop_modifier.h"
#include "application/rendering/resource_generator/mesh_renderer.h"
#include "application/rendering/resource_generator/plugin_modifier.h"
#include "application/rendering/resource_generator/tiled_deferred_shading.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/static_branch.h"
#include "foundation/config/const_config.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"

#include <cstring>

namespace kelvaron::resource_generator {

namespace resource_generator_internal {

bool is(const char* type, const char* name) { return strcmp(type, name) == 0; }

template <class T, class... Args>
T* make(Allocator& a, Args&&... args)
{
	return a.make_new<T>(static_cast<Args&&>(args)...);
}

// A node that records under the one key it is given.
template <class M>
[[gnu::always_inline]] inline void run_leaf(ModifierBase* node, RenderContext* rc, uint64_t key,
                                            ResourceGeneratorIO& io)
{
	// The cast is unchecked: the op that chose M must be the node's own type, which flatten
	// ensures by using the type as the op.
	static_cast<M*>(node)->render(rc, key, io);
}

}  // namespace resource_generator_internal

using namespace resource_generator_internal;

LoadServices load_services(RenderInterface& render_interface)
{
	LoadServices s;
	s.shader_manager = &render_interface.shader_manager();
	s.resource_manager = &render_interface.resource_manager();
	s.device = render_interface.device();
	return s;
}

ResourceGenerator::ResourceGenerator(Allocator& allocator, IdString32 name)
    : _allocator(allocator), _name(name), _modifiers(allocator), _steps(allocator), _setting_conditions(allocator),
      _overflow_reported(false), _keeps_steps(true), _last_found{0, nullptr, 0}, _kept(NOTHING_KEPT),
      _kept_steps(allocator), _kept_end(1)
{
}

// The nodes cannot be released here, because that takes the resource context, resource manager and
// device which unload is given.
ResourceGenerator::~ResourceGenerator()
{
	KV_ASSERT(_modifiers.empty(), "A resource generator must be unloaded before it is deleted");
}

void ResourceGenerator::load(const ConstConfigItem& generator, RenderResourceContext* rrc, const LoadServices& services)
{
	const ConstConfigItem modifiers = generator["modifiers"];
	KV_ASSERT_TEXT(modifiers.is_array(), "is_array()", "");
	if (!modifiers.is_array())
		return;
	for (int i = 0, n = modifiers.size(); i < n; ++i)
		load_node(_modifiers, modifiers[i], rrc, services);
	_steps.clear();
	_keeps_steps = true;
	// Flattening waits until the whole tree is loaded, since the steps point at its nodes and
	// their children.
	for (ModifierBase* m : _modifiers)
		flatten(m);
	forget_kept_steps();
	// A generator that keeps steps has no loops, so a run passes each step at most once and the
	// record never outgrows this reservation.
	if (_keeps_steps)
		_kept_steps.reserve(_steps.size());
}

// Appends the steps of one node and, recursively, of its children. Jumps are indices into _steps,
// filled in once the steps they skip have been added; pointers would not survive the growth of the
// vector.
void ResourceGenerator::flatten(ModifierBase* modifier)
{
	if (modifier->profiling_scope)
		add_step(PUSH, modifier);
	if (modifier->type == BRANCH_MODIFIER) {
		BranchModifier* branch = static_cast<BranchModifier*>(modifier);
		// Such a branch may answer differently while the found state stays the same, so a recorded
		// path could be the wrong one.
		_keeps_steps = _keeps_steps && !branch->tests_environment();
		// With leaf children A and B to pass and C to fail, none of them with a scope, and
		// starting at step 0, the list is BRANCH 0, A 1, B 2, ELSE 3, C 4, END 5. The BRANCH jumps
		// to 4 and the ELSE to 5, so passing runs A, B and END, and failing runs C and END.
		const uint32_t test = _steps.size();
		add_step(BRANCH, modifier);
		for (ModifierBase* m : branch->pass_modifiers())
			flatten(m);
		// Without fail steps the pass steps run on into the END.
		if (!branch->fail_modifiers().empty()) {
			const uint32_t skip = _steps.size();
			add_step(ELSE, modifier);
			_steps[test].jump = _steps.size();
			for (ModifierBase* m : branch->fail_modifiers())
				flatten(m);
			_steps[skip].jump = _steps.size();
		} else {
			_steps[test].jump = _steps.size();
		}
		// Both paths meet here, and the END takes an index itself, so even a branch that runs no
		// children uses up one.
		add_step(END, modifier);
	} else if (modifier->type == LOOP_MODIFIER) {
		LoopModifier* loop = static_cast<LoopModifier*>(modifier);
		// The number of iterations comes from the environment, which the found state does not
		// cover.
		_keeps_steps = false;
		// With leaf children A and B and starting at step 0, the list is LOOP 0, PUBLISH 1, A 2,
		// PUBLISH 3, B 4, NEXT 5, END 6. NEXT jumps back to 1, behind the LOOP, so that begin is
		// not called again; a LOOP with nothing to run jumps to 6.
		const uint32_t start = _steps.size();
		add_step(LOOP, modifier);
		for (ModifierBase* m : loop->modifiers()) {
			add_step(PUBLISH, modifier);
			flatten(m);
		}
		add_step(NEXT, modifier);
		_steps.back().jump = start + 1;
		_steps[start].jump = _steps.size();
		add_step(END, modifier);
	} else {
		// Cascades get an op of their own because they move the index on themselves; run_node,
		// which also serves the replay, has no case for them.
		const bool cascades = modifier->type == CASCADED_SHADOW_MAPPING;
		_keeps_steps = _keeps_steps && !cascades;
		add_step(cascades ? CASCADES : modifier->type, modifier);
	}
	// The jumps of a node stay between its PUSH and its POP, so the two markers either both run or
	// are both skipped.
	if (modifier->profiling_scope)
		add_step(POP, modifier);
}

// Makes the node for one configuration object, loads it and appends it to `into`. An unknown type
// is reported and adds nothing, and its siblings still load. The shader manager in `services` must
// be set, as it is dereferenced before the type is known.
void ResourceGenerator::load_node(Vector<ModifierBase*>& into, const ConstConfigItem& modifier,
                                  RenderResourceContext* rrc, const LoadServices& services)
{
	const char* type = modifier["type"] || "";
	ModifierBase* made = nullptr;
	ShaderManager& sm = *services.shader_manager;
	if (is(type, "fullscreen_pass")) {
		FullscreenPass* m = make<FullscreenPass>(_allocator, _allocator);
		m->load(modifier, sm, rrc);
		made = m;
	} else if (is(type, "deferred_shading")) {
		DeferredShading* m = make<DeferredShading>(_allocator, _allocator);
		m->load(modifier, sm, rrc, services.resource_manager);
		made = m;
	} else if (is(type, "mesh_renderer")) {
		MeshRenderer* m = make<MeshRenderer>(_allocator, _allocator);
		m->load(modifier, services.resource_manager);
		made = m;
	} else if (is(type, "dynamic_branch")) {
		BranchModifier* m = make<BranchModifier>(_allocator, *this, _allocator);
		m->load(modifier, rrc, services);
		made = m;
	} else if (is(type, "loop")) {
		LoopModifier* m = make<LoopModifier>(_allocator, *this, _allocator);
		// The loop calls this method again for its children, with its own list as `into`.
		m->load(modifier, rrc, services);
		made = m;
	} else if (is(type, "generate_mips")) {
		GenerateMipsModifier* m = make<GenerateMipsModifier>(_allocator, _allocator);
		m->load(modifier, sm, rrc);
		made = m;
	} else if (is(type, "plugin")) {
		PluginModifier* m = make<PluginModifier>(_allocator, _allocator);
		m->load(modifier);
		made = m;
	} else if (is(type, "static_branch")) {
		// Decided once: the chosen children take the branch's place.
		KV_ASSERT_TEXT(static_branch::has_condition(modifier), "static_branch::has_condition(modifier)",
		               "static_branch without proper condition found in resource generator");
		const bool passed = static_branch::passes(modifier);
		const ConstConfigItem chosen = passed ? child_list(modifier, "pass_modifiers", "pass")
		                                      : child_list(modifier, "fail_modifiers", "fail");
		KV_ASSERT_TEXT(chosen.is_nil() || chosen.is_array(), "is_array()", "");
		// The children go straight into the list of the branch's parent, in order. The branch
		// itself gets no node, so it costs no step or index at run time, and a profiling scope on
		// it is not read.
		for (int i = 0, n = chosen.is_array() ? chosen.size() : 0; i < n; ++i)
			load_node(into, chosen[i], rrc, services);
		return;
	} else if (is(type, "atlased_shadow_mapping")) {
		AtlasedShadowMapping* m = make<AtlasedShadowMapping>(_allocator, _allocator);
		m->load(modifier);
		made = m;
	} else if (is(type, "cascaded_shadow_mapping")) {
		CascadedShadowMapping* m = make<CascadedShadowMapping>(_allocator, _allocator);
		m->load(modifier);
		made = m;
	} else if (is(type, "tiled_deferred_shading")) {
		CSTiledDeferredShading* m = make<CSTiledDeferredShading>(_allocator, _allocator);
		m->load(modifier, sm);
		made = m;
	} else if (is(type, "compute_kernel")) {
		ComputeKernel* m = make<ComputeKernel>(_allocator, _allocator);
		m->load(modifier, sm);
		made = m;
	} else {
		logging::error("ResourceGenerator", "Unknown modifier type %s", type);
		return;
	}
	const ConstConfigItem scope = modifier["profiling_scope"];
	if (scope.is_string())
		made->profiling_scope = scope.to_string();
	// The node joins the list only after it has loaded, so the order of the list is the order of
	// the configuration.
	into.push_back(made);
}

[[gnu::always_inline]] inline void ResourceGenerator::run_node(uint32_t op, ModifierBase* node, RenderContext* rc,
                                                               uint64_t key, ResourceGeneratorIO& io)
{
	// The op is either a marker step or the modifier's own type. The walk and the replay both come
	// through here, so a new leaf modifier needs a case in this switch to run at all.
	switch (op) {
	case PUSH:
	case POP: marker(op == PUSH, node->profiling_scope, rc, key); break;
	case GENERATE_MIPS: run_leaf<GenerateMipsModifier>(node, rc, key, io); break;
	case FULLSCREEN_PASS: run_leaf<FullscreenPass>(node, rc, key, io); break;
	case DEFERRED_SHADING: run_leaf<DeferredShading>(node, rc, key, io); break;
	case MESH_RENDERER: run_leaf<MeshRenderer>(node, rc, key, io); break;
	case PLUGIN: run_leaf<PluginModifier>(node, rc, key, io); break;
	case COMPUTE_KERNEL: run_leaf<ComputeKernel>(node, rc, key, io); break;
	case ATLASED_SHADOW_MAPPING: run_leaf<AtlasedShadowMapping>(node, rc, key, io); break;
	case CS_TILED_DEFERRED_SHADING: run_leaf<CSTiledDeferredShading>(node, rc, key, io); break;
	default: break;
	}
}

// Runs the generator once and returns the first index after those it used: 1 when nothing ran. The
// run is either a plain walk, a walk that records its steps, or a replay of the record.
uint32_t ResourceGenerator::render(uint64_t sort_key, ResourceGeneratorIO& io)
{
	// Only the first generator to write into an empty output makes the context; later ones go on
	// with the context at position 0 and the state it has.
	if (io.output->empty()) {
		KV_ASSERT_TEXT(io.shader_manager != nullptr, "io.shader_manager != nullptr", "");
		if (!io.shader_manager)
			return 1;
		RenderContext* rc = io.device->new_context();
		rc->set_shader_context(io.shader_manager->context_id(IdString32("default")));
		rc->setup(*io.layer_config, *io.resource_set);
		io.output->push_back(rc);
	}
	// Both reports start afresh with each run, and they are read again after a recording walk to
	// decide whether its record can be used.
	_overflow_reported = false;
	_setting_conditions.begin_run();
	RenderContext* rc = (*io.output)[0];
	if (!_keeps_steps)
		return walk<false>(sort_key, io, rc);
	const Found now = found(io);
	// With nothing changing, the first run walks and remembers what it found, the second walks and
	// records, and the third is the first to replay.
	if (!(now == _last_found)) {
		// The first run after a change only walks, so that tables or a set
		// written before every run cost no keeping.
		_last_found = now;
		_kept = NOTHING_KEPT;
		return walk<false>(sort_key, io, rc);
	}
	if (_kept == KEPT)
		return run_kept_steps(sort_key, io, rc);
	if (_kept == NOT_KEPT)
		return walk<false>(sort_key, io, rc);
	_kept_steps.clear();
	_kept_end = walk<true>(sort_key, io, rc);
	// A replay makes no reports, so a run that had something to report is walked each time.
	// NOT_KEPT also stops further attempts to record until the found state changes or the record
	// is dropped.
	_kept = !_overflow_reported && !_setting_conditions.reported() ? KEPT : NOT_KEPT;
	return _kept_end;
}

// Gathers what may alter the path or the targets of a recordable run. The version is compared
// along with the address, because a set can change its contents in place.
ResourceGenerator::Found ResourceGenerator::found(const ResourceGeneratorIO& io) const
{
	return Found{_setting_conditions.answers(), io.resource_set, io.resource_set ? io.resource_set->version() : 0};
}

// Runs the steps from first to last, following the jumps, and returns the next free index. Indices
// start at 1. With KEEP, each leaf and marker step is recorded along with the index it ran under.
template <bool KEEP>
uint32_t ResourceGenerator::walk(uint64_t sort_key, ResourceGeneratorIO& io, RenderContext* rc)
{
	uint32_t modifier_index = 1;
	const Step* const steps = _steps.begin();
	for (const Step *at = steps, *end = _steps.end(); at != end;) {
		const Step& step = *at;
		// Nodes go through the one jump table of run_node.
		if (step.op < BRANCH) [[likely]] {
			// This relies on the ops that run_node handles being numbered below BRANCH; one
			// numbered above would reach the switch below and only use up an index.
			run_node(step.op, step.node, rc, modifier_key(sort_key, modifier_index), io);
			if (KEEP)
				keep(step.op, modifier_index, step.node, io);
			++modifier_index;
			++at;
			continue;
		}
		switch (step.op) {
		case BRANCH:
			check_index(modifier_index);
			// Going into a branch or a loop takes no index; the END does. A loop over two plain
			// children with three iterations uses 6 indices for the children and 1 for the END, so
			// a generator holding only that loop returns 8.
			at = static_cast<BranchModifier*>(step.node)->passes(io) ? at + 1 : steps + step.jump;
			continue;
		case ELSE: at = steps + step.jump; continue;
		case END: break;
		case LOOP:
			check_index(modifier_index);
			at = static_cast<LoopModifier*>(step.node)->begin(io) ? at + 1 : steps + step.jump;
			continue;
		case PUBLISH:
			// Publishing takes no index either, so the child behind it gets the next free one.
			static_cast<LoopModifier*>(step.node)->publish(io);
			++at;
			continue;
		case NEXT:
			at = static_cast<LoopModifier*>(step.node)->next() ? steps + step.jump : at + 1;
			continue;
		case CASCADES: {
			check_index(modifier_index);
			// A copy, so that the walk's own counter can stay in a register.
			uint32_t index = modifier_index;
			static_cast<CascadedShadowMapping*>(step.node)->render(rc, sort_key, index, io);
			// The cascades may have used several indices, so the walk goes on from the value they
			// leave, plus one.
			modifier_index = index;
			break;
		}
		default: break;
		}
		// The step took an index.
		++modifier_index;
		++at;
	}
	return modifier_index;
}

// Branch, ELSE and END steps are not recorded: the replay follows the path they led to, and the
// stored index keeps the gaps they left in the numbering.
void ResourceGenerator::keep(uint32_t op, uint32_t index, ModifierBase* node, ResourceGeneratorIO& io)
{
	KeptStep kept{op, index, {node}};
	if (op == GENERATE_MIPS && io.resource_set) {
		// When the mips have a target that the device can fill directly, the target is recorded in
		// place of the node, which saves the replay the lookup. It stays valid because a change of
		// the set's address or version ends the replay.
		if (RenderTarget* target = static_cast<GenerateMipsModifier*>(node)->device_mips_target(*io.resource_set)) {
			kept.op = DEVICE_MIPS;
			kept.target = target;
		}
	}
	_kept_steps.push_back(kept);
}

// Records the same work under the same indices as the walk that was kept. The sort key comes from
// the caller on each run, so only the index may be stored and the full key is put together here.
uint32_t ResourceGenerator::run_kept_steps(uint64_t sort_key, ResourceGeneratorIO& io, RenderContext* rc)
{
	for (const KeptStep& step : _kept_steps) {
		// A walk that kept its steps gave no index past the index bits.
		const uint64_t key = sort_key | (uint64_t(step.index) << MODIFIER_START_BIT);
		if (step.op == DEVICE_MIPS) [[likely]]
			GenerateMipsModifier::render_device_mips(rc, *io.device, step.target, key);
		else
			run_node(step.op, step.node, rc, key, io);
	}
	// This can be higher than the last recorded index plus one, as END steps behind it count too.
	return _kept_end;
}

// The limit is 63, the largest value of the 6 index bits; a larger index would spill into the
// layer's bits above them. Work that shares index 63 can no longer be ordered by its index.
uint32_t ResourceGenerator::index_overflow()
{
	if (!_overflow_reported) {
		logging::error("ResourceGenerator", "Resource generator %s runs more than %u modifiers: the rest share index %u",
		               _name.to_id_hex(), MAX_MODIFIER_INDEX, MAX_MODIFIER_INDEX);
		_overflow_reported = true;
	}
	return MAX_MODIFIER_INDEX;
}

[[gnu::noinline]] void ResourceGenerator::marker(bool push, const char* scope, RenderContext* rc, uint64_t key)
{
	// The marker is a state command under the step's own key, so it sorts in between the work
	// before and after it.
	rc->begin_state_command(key);
	if (push)
		rc->push_marker(scope);
	else
		rc->pop_marker(scope);
	rc->end_state_command();
}

// Releases the nodes and then everything that points at them. The steps and the record hold bare
// node addresses, so they must be emptied together with the tree.
void ResourceGenerator::unload(RenderResourceContext* rrc, ResourceManager* resource_manager, RenderDevice* device)
{
	for (ModifierBase* m : _modifiers)
		unload_node(m, rrc, resource_manager, device);
	_modifiers.clear();
	_steps.clear();
	_setting_conditions.clear();
	_kept_steps.clear();
	forget_kept_steps();
}

void ResourceGenerator::unload_node(ModifierBase* modifier, RenderResourceContext* rrc,
                                    ResourceManager* resource_manager, RenderDevice* device)
{
	// The kinds listed here have something to give back before they are deleted; for a loop that
	// is its children, which return to this method one by one. A new modifier that holds resources
	// needs its own case.
	switch (modifier->type) {
	case FULLSCREEN_PASS: static_cast<FullscreenPass*>(modifier)->unload(rrc); break;
	case GENERATE_MIPS: static_cast<GenerateMipsModifier*>(modifier)->unload(rrc); break;
	case DEFERRED_SHADING: static_cast<DeferredShading*>(modifier)->unload(rrc, resource_manager); break;
	case BRANCH_MODIFIER: static_cast<BranchModifier*>(modifier)->unload(rrc, resource_manager, device); break;
	case LOOP_MODIFIER: static_cast<LoopModifier*>(modifier)->unload(rrc, resource_manager, device); break;
	default: break;
	}
	// Deleting through the base pointer works because ModifierBase has a virtual destructor, and
	// the allocator is the one load_node made the node with.
	_allocator.make_delete(modifier);
}

void ResourceGenerator::reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource)
{
	for (ModifierBase* m : _modifiers)
		m->reload_resource(type, name, old_resource, new_resource);
	// A recorded step may name a target directly, so the record is dropped after the nodes have
	// swapped their resources, and the next runs walk again.
	forget_kept_steps();
}

}  // namespace kelvaron::resource_generator
