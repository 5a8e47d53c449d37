#pragma once
// The engine's handle of one vehicle of a unit: the scene-graph nodes that
// carry its chassis and wheel shapes and the render nodes that follow them,
// and the poses the unit copies into those nodes after each physics step.
//
// The poses are those of the vehicle's chassis and wheel shapes, which the
// kit's vehicle update moves.

#include "engine/mover/vehicle.h"
#include "engine/mover/vehicle_resource.h"
#include "engine/physics/connector_collection.h"
#include "engine/scene/scene_graph.h"

namespace kelvaron {

class ActorConnector;
class Level;
class PhysicsWorld;
class Unit;

struct VehicleConnectorInit {
	PhysicsWorld& world;
	Level* level;
	Unit* unit;
	IdString32 vehicle_name;
	IdString32 actor_name;
};

class VehicleConnector {
public:
	static constexpr int VEHICLE_MARKER = 0x1cc8461a;

	struct RenderNodeInfo {
		SceneGraphHandle node;
		VehicleResource::SceneGraphNodeTransformType transform_type;
	};

	// A chassis or wheel: the node of its shape and the nodes that follow it.
	struct NodeHandles {
		explicit NodeHandles(Allocator& a) : render_nodes(a) {}
		SceneGraphHandle shape_node;
		Vector<RenderNodeInfo> render_nodes;
	};

	VehicleConnector(const VehicleConnectorInit& init, Allocator& a);
	~VehicleConnector();

	int marker() const { return _marker; }
	PhysicsWorld& world() { return _world; }
	IdString32 name() const { return _name; }
	IdString32 actor_name() const { return _actor_name; }
	Level* level() const { return _level; }
	Unit* unit() const { return _unit; }

	// Filled by the physics world when it makes the vehicle. Wheel entry k is
	// the k-th one added and is the vehicle's wheel k.
	void set_chassis_node_shape_handle(const SceneGraphHandle& h) { _chassis_nodes.shape_node = h; }
	void add_chassis_node_render_handles(const SceneGraphHandle& h,
	                                     VehicleResource::SceneGraphNodeTransformType type);
	void add_wheel_shape_node_handle(const SceneGraphHandle& h);
	void add_wheel_render_node_handle(unsigned wheel, const SceneGraphHandle& h,
	                                  VehicleResource::SceneGraphNodeTransformType type);

	// Node indices in the unit's scene graph. An index past a count is
	// reported; the bool reads then return false.
	unsigned chassis_shape_node() const { return static_cast<unsigned>(_chassis_nodes.shape_node.index()); }
	unsigned num_chassis_render_nodes() const { return _chassis_nodes.render_nodes.size(); }
	unsigned chassis_render_node(unsigned i) const;
	VehicleResource::SceneGraphNodeTransformType chassis_render_node_transform_type(unsigned i) const;
	unsigned num_wheels() const { return _wheel_nodes.size(); }
	unsigned num_wheel_render_nodes(unsigned wheel) const;
	bool wheel_shape_node(unsigned wheel, unsigned& index) const;
	bool wheel_render_node(unsigned wheel, unsigned node, unsigned& index) const;
	bool wheel_render_node_transform_type(unsigned wheel, unsigned node,
	                                      VehicleResource::SceneGraphNodeTransformType& type) const;

	// The vehicle the physics world set up on the chassis actor; destroyed with
	// the connector.
	Vehicle& vehicle() { return _vehicle; }

	// World poses of the chassis shape and of a wheel's shape.
	Matrix4x4 chassis_pose() const { return _vehicle.chassis_pose(); }
	Vector3 chassis_position() const { return translation(chassis_pose()); }
	// The chassis's y axis.
	Vector3 forward() const { return axis(chassis_pose(), 1); }
	bool wheel_pose(unsigned wheel, Matrix4x4& pose) const;
	void add_force(const Vector3& force) { _vehicle.add_force(force); }

	VehicleConnector(const VehicleConnector&) = delete;
	VehicleConnector& operator=(const VehicleConnector&) = delete;

private:
	struct Wheel {
		NodeHandles* nodes;
	};
	bool check_wheel(unsigned wheel) const;
	const RenderNodeInfo* wheel_render_info(unsigned wheel, unsigned node) const;

	int _marker;
	Allocator& _allocator;
	PhysicsWorld& _world;
	IdString32 _name;
	IdString32 _actor_name;
	NodeHandles _chassis_nodes;
	Vector<Wheel> _wheel_nodes;
	Level* _level;
	Unit* _unit;
	Vehicle _vehicle;
};

// The empty reference is {null, 0xFFFFFFFF}.
struct VehicleConnectorReference {
	VehicleConnector* vehicle = nullptr;
	unsigned id = 0xFFFFFFFFu;
};

using VehicleConnectorCollection = ConnectorCollection<VehicleConnector, VehicleConnectorReference>;

}  // namespace kelvaron
