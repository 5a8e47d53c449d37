/*
 * Keeps the scene-graph handles of one vehicle's chassis and wheel shapes, plus the render nodes
 * that follow each, and hands them out as plain node indices. A wheel has to be added before
 * render nodes can be attached to it. Wheel reads pass through check_wheel, which reports a bad
 * index and lets the caller return a fallback instead of reading past the list.
 */
#include "engine/mover/vehicle_connector.h"

#include "foundation/error/error.h"
#include "foundation/utility/script_type_markers.h"

namespace kelvaron {

VehicleConnector::VehicleConnector(const VehicleConnectorInit& init, Allocator& a)
    : _marker(VEHICLE_MARKER), _allocator(a), _world(init.world), _name(init.vehicle_name),
      _actor_name(init.actor_name), _chassis_nodes(a), _wheel_nodes(a), _level(init.level), _unit(init.unit),
      _vehicle(a)
{
}

VehicleConnector::~VehicleConnector()
{
	// Wheel holds only a raw pointer to handles made in add_wheel_shape_node_handle, so clearing
	// the list without this loop would leak them.
	for (Wheel& w : _wheel_nodes)
		_allocator.make_delete(w.nodes);
	_wheel_nodes.clear();
	script_type_markers::clear(_marker);
}

void VehicleConnector::add_chassis_node_render_handles(const SceneGraphHandle& h,
                                                       VehicleResource::SceneGraphNodeTransformType type)
{
	_chassis_nodes.render_nodes.push_back(RenderNodeInfo{h, type});
}

void VehicleConnector::add_wheel_shape_node_handle(const SceneGraphHandle& h)
{
	// Allocated separately, so a wheel's NodeHandles keeps its address when _wheel_nodes grows.
	NodeHandles* nodes = _allocator.make_new<NodeHandles>(_allocator);
	nodes->shape_node = h;
	_wheel_nodes.push_back(Wheel{nodes});
}

void VehicleConnector::add_wheel_render_node_handle(unsigned wheel, const SceneGraphHandle& h,
                                                    VehicleResource::SceneGraphNodeTransformType type)
{
	// With two wheels added, 0 and 1 are accepted; 2 is reported and the handle is dropped.
	if (check_wheel(wheel))
		_wheel_nodes[wheel].nodes->render_nodes.push_back(RenderNodeInfo{h, type});
}

bool VehicleConnector::check_wheel(unsigned wheel) const
{
	KV_ASSERT_TEXT(wheel < _wheel_nodes.size(), "idx_wheel < _wheel_nodes.size()", "Wheel index out of range %u",
	               wheel);
	// Tested again so that callers still get false if execution continues after the assertion.
	return wheel < _wheel_nodes.size();
}

unsigned VehicleConnector::chassis_render_node(unsigned i) const
{
	KV_ASSERT(i < num_chassis_render_nodes(), "Render node index out of range %u", i);
	// A bad index yields the chassis's shape node, so the result alone does not tell the caller
	// that the index was wrong.
	return i < num_chassis_render_nodes() ? static_cast<unsigned>(_chassis_nodes.render_nodes[i].node.index())
	                                      : chassis_shape_node();
}

VehicleResource::SceneGraphNodeTransformType VehicleConnector::chassis_render_node_transform_type(unsigned i) const
{
	KV_ASSERT(i < num_chassis_render_nodes(), "Render node index out of range %u", i);
	return i < num_chassis_render_nodes() ? _chassis_nodes.render_nodes[i].transform_type : VehicleResource::SGN_NONE;
}

unsigned VehicleConnector::num_wheel_render_nodes(unsigned wheel) const
{
	return check_wheel(wheel) ? _wheel_nodes[wheel].nodes->render_nodes.size() : 0;
}

bool VehicleConnector::wheel_shape_node(unsigned wheel, unsigned& index) const
{
	if (!check_wheel(wheel))
		return false;
	index = static_cast<unsigned>(_wheel_nodes[wheel].nodes->shape_node.index());
	return true;
}

const VehicleConnector::RenderNodeInfo* VehicleConnector::wheel_render_info(unsigned wheel, unsigned node) const
{
	if (!check_wheel(wheel))
		return nullptr;
	const Vector<RenderNodeInfo>& nodes = _wheel_nodes[wheel].nodes->render_nodes;
	KV_ASSERT(node < nodes.size(), "Wheel render node of range %u", node);
	// Points into the wheel's own list, so use it before another render node is added to that
	// wheel.
	return node < nodes.size() ? &nodes[node] : nullptr;
}

bool VehicleConnector::wheel_render_node(unsigned wheel, unsigned node, unsigned& index) const
{
	const RenderNodeInfo* info = wheel_render_info(wheel, node);
	if (info)
		index = static_cast<unsigned>(info->node.index());
	return info != nullptr;
}

bool VehicleConnector::wheel_render_node_transform_type(unsigned wheel, unsigned node,
                                                        VehicleResource::SceneGraphNodeTransformType& type) const
{
	const RenderNodeInfo* info = wheel_render_info(wheel, node);
	if (info)
		type = info->transform_type;
	return info != nullptr;
}

bool VehicleConnector::wheel_pose(unsigned wheel, Matrix4x4& pose) const
{
	if (!check_wheel(wheel))
		return false;
	// The range test uses _wheel_nodes but the pose comes from _vehicle under the same number, so
	// both must list the wheels in the same order.
	pose = _vehicle.wheel_pose(wheel);
	return true;
}

}  // namespace kelvaron
