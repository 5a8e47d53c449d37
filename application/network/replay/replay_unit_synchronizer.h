#pragma once
// The unit synchronizer of a replay: every replayed object of its id shown as
// a frozen unit driven from the replayed fields, whoever owned it in the
// recording. Scripts spawn and destroy nothing through it, and a change of
// owner leaves the unit as it is.

#include "application/network/i_synchronizer.h"
#include "application/network/unit_synchronizer.h"
#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"

namespace kelvaron {

class Allocator;
class IGameSession;

class ReplayUnitSynchronizer : public IUnitSynchronizer {
public:
	ReplayUnitSynchronizer(Allocator& a, const NetworkConfig& nc, IGameSession& session, unsigned synchronizer_id);

	void game_object_callback(unsigned id, int status) override;
	void synchronize(float) override {}
	void update_interpolations(float dt, const unsigned* ids, unsigned count) override;
	void set_world(World& world) override { _world = &world; }
	Unit* spawn_unit(IdString64 unit_name, const Matrix4x4& transform, unsigned type) override;
	void destroy_unit(Unit& unit) override;
	Unit* game_object_id_to_unit(unsigned id) override;
	unsigned unit_to_game_object_id(Unit& unit) override;
	const NetworkConfig& config() override { return _config; }
	World* world() const override { return _world; }
	void world_released(World& world) override;

	// Applies one object's pose to its unit, when it has one.
	void update_interpolation(unsigned id);

private:
	const NetworkConfig& _config;
	IGameSession& _session;
	World* _world;
	unsigned _synchronizer_id;
	SynchronizedUnits _game_object_units;
	Array<SynchronizedFields> _fields;
};

}  // namespace kelvaron
