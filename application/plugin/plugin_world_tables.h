#pragma once
// The plug-in tables that reach into worlds: units with their meshes and
// actors, actor shapes, scene-graph transforms, unit references and a ray cast
// against a world's physics.

#include "application/plugin/engine_api.h"

namespace kelvaron::plugin_world_tables {

extern const UnitApi unit_api;
extern const SceneGraphApi scene_graph_api;
extern const UnitReferenceApi unit_reference_api;
extern const RaycastApi raycast_api;

}  // namespace kelvaron::plugin_world_tables
