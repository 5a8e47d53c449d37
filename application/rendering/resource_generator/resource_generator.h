#pragma once
// One named resource generator: a tree of modifiers loaded from its
// configuration object ("modifiers", an array of modifier objects) and run on
// the render thread into the run's first render context. Every node gets its
// place in the sort order from one counter per run, so the commands of a run
// execute in tree order whatever order they are recorded in. The tree is
// walked as a flat list of steps made at load, in which branches and loops
// are jumps, so that a run visits its nodes in one loop. A tree whose only
// choices are settings and caps tests keeps the node steps a walk ran, with
// their indices, once a run finds the tables and the resource set as the run
// before found them, and runs them again while they stay so.

#include "application/rendering/resource_generator/modifier_base.h"
#include "application/rendering/resource_generator/resource_generator_io.h"
#include "application/rendering/resource_generator/setting_conditions.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace kelvaron {

class ConstConfigItem;
class RenderContext;
class RenderDevice;
class RenderInterface;
class RenderResourceContext;
class RenderResourceSet;
class RenderTarget;
class ResourceManager;
class ShaderManager;

namespace resource_generator {

// The render services modifiers load with (the render interface's).
struct LoadServices {
	ShaderManager* shader_manager = nullptr;
	ResourceManager* resource_manager = nullptr;
	RenderDevice* device = nullptr;
};
LoadServices load_services(RenderInterface& render_interface);

class ResourceGenerator {
public:
	// `name` is the generator's id, for its reports.
	ResourceGenerator(Allocator& allocator, IdString32 name = IdString32());
	// Asserts that unload ran.
	~ResourceGenerator();

	void load(const ConstConfigItem& generator, RenderResourceContext* rrc, const LoadServices& services);
	// Makes the modifier one configuration object describes and appends it to
	// `into`; a static branch appends the modifiers of the list it chooses, an
	// unknown type is reported and appends nothing.
	void load_node(Vector<ModifierBase*>& into, const ConstConfigItem& modifier, RenderResourceContext* rrc,
	               const LoadServices& services);

	// Runs the tree; returns the counter after the last top-level modifier.
	uint32_t render(uint64_t sort_key, ResourceGeneratorIO& io);

	void unload(RenderResourceContext* rrc, ResourceManager* resource_manager, RenderDevice* device);
	// Releases the node's render resources and deletes it.
	void unload_node(ModifierBase* modifier, RenderResourceContext* rrc, ResourceManager* resource_manager,
	                 RenderDevice* device);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource);

	IdString32 name() const { return _name; }
	Allocator& allocator() { return _allocator; }
	const Vector<ModifierBase*>& modifiers() const { return _modifiers; }
	// The settings tests of the tree's dynamic branches.
	SettingConditions& setting_conditions() { return _setting_conditions; }

	ResourceGenerator(const ResourceGenerator&) = delete;
	ResourceGenerator& operator=(const ResourceGenerator&) = delete;

private:
	// One step of the walk. A node step runs its modifier with the counter and
	// adds 1; the others steer the walk or mark a scope.
	struct Step {
		// The ModifierType of a node step that takes one index, else one of Control.
		uint32_t op;
		// The step a jump goes to.
		uint32_t jump;
		ModifierBase* node;
	};
	// Numbered on from the modifier types, the steps that run like nodes first,
	// so that one test parts them from the steps that steer the walk.
	enum Control : uint32_t {
		// The node's profiling scope opens or closes, each with a key and 1 added.
		PUSH = STREAM_CAPTURE + 1,
		POP,
		// Kept steps only: the device's mip generation of a target found before.
		DEVICE_MIPS,
		// On to the pass steps, or to `jump` (the fail steps, else the END) when
		// the branch fails.
		BRANCH,
		// The end of the pass steps before fail steps: to `jump`, the branch's END.
		ELSE,
		// Adds 1: the index of the branch or loop itself.
		END,
		// On to the first iteration, or to `jump` (the loop's END) for none.
		LOOP,
		// Before each child of a loop.
		PUBLISH,
		// Back to `jump` (the loop's first step) while iterations remain.
		NEXT,
		// A cascaded shadow mapping, which takes indices of its own.
		CASCADES,
	};
	// A node step a walk ran, kept with the index it ran at.
	struct KeptStep {
		// A ModifierType, PUSH, POP or DEVICE_MIPS.
		uint32_t op;
		uint32_t index;
		union {
			ModifierBase* node;
			RenderTarget* target;
		};
	};
	// Appends the steps of one node and what it holds.
	void flatten(ModifierBase* modifier);
	void add_step(uint32_t op, ModifierBase* node) { _steps.push_back(Step{op, 0, node}); }

	// Every step; with KEEP, the node steps it runs are kept for the next runs.
	template <bool KEEP>
	uint32_t walk(uint64_t sort_key, ResourceGeneratorIO& io, RenderContext* rc);
	void keep(uint32_t op, uint32_t index, ModifierBase* node, ResourceGeneratorIO& io);
	uint32_t run_kept_steps(uint64_t sort_key, ResourceGeneratorIO& io, RenderContext* rc);
	// A node step that takes one index and no control of the walk.
	void run_node(uint32_t op, ModifierBase* node, RenderContext* rc, uint64_t key, ResourceGeneratorIO& io);

	// What a walk's node steps follow from: the settings answers, and the set
	// the targets are found in at its version.
	struct Found {
		uint64_t answers;
		const RenderResourceSet* set;
		uint64_t set_version;
		bool operator==(const Found& o) const
		{
			return answers == o.answers && set == o.set && set_version == o.set_version;
		}
	};
	Found found(const ResourceGeneratorIO& io) const;
	// For runs that find what the last run found.
	enum Kept : uint8_t {
		// The next walk keeps its steps.
		NOTHING_KEPT,
		// The kept steps are what a walk would run.
		KEPT,
		// A walk that reported keeps nothing, so that every run reports again.
		NOT_KEPT,
	};
	void forget_kept_steps() { _kept = NOTHING_KEPT; }

	// The key of the node at this counter value; past the index bits it keeps
	// the last index and reports once per run.
	uint64_t modifier_key(uint64_t sort_key, uint32_t modifier_index)
	{
		if (modifier_index > MAX_MODIFIER_INDEX) [[unlikely]]
			modifier_index = index_overflow();
		return sort_key | (uint64_t(modifier_index) << MODIFIER_START_BIT);
	}
	// Reports the overflow once per run; the index every further node shares.
	uint32_t index_overflow();
	// The same report for a node that records under keys of its own or none.
	void check_index(uint32_t modifier_index)
	{
		if (modifier_index > MAX_MODIFIER_INDEX) [[unlikely]]
			index_overflow();
	}
	void marker(bool push, const char* scope, RenderContext* rc, uint64_t key);

	Allocator& _allocator;
	IdString32 _name;
	Vector<ModifierBase*> _modifiers;
	Vector<Step> _steps;
	SettingConditions _setting_conditions;
	bool _overflow_reported;
	// No loop, environment test or node taking indices of its own: a walk's
	// node steps and their indices follow from the settings answers alone.
	bool _keeps_steps;
	Found _last_found;
	Kept _kept;
	Vector<KeptStep> _kept_steps;
	// The counter after the last kept step.
	uint32_t _kept_end;
};

}  // namespace resource_generator

}  // namespace kelvaron
