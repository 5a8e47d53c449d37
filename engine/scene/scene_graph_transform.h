#pragma once
// The transform passes of a scene graph: one forward sweep over the node arrays
// that turns local transforms into world matrices, carrying dirty nodes' whole
// subtrees with them, optionally following links into another graph or taking
// some world matrices from outside.

#include "engine/scene/scene_graph_data.h"

namespace kelvaron {

// Recomputes every dirty node and every node under a recomputed internal parent;
// EXTERNAL nodes stay as they are. The recomputed nodes are merged into
// dirty_export (when given) and the graph's dirty flags are cleared.
void scene_graph_transform(SceneGraphData* data, LocalTransform* local, SceneGraphData::Parent* parent,
                           Matrix4x4* world, SceneFlags* dirty_export);

// As scene_graph_transform, and every EXTERNAL node (with its subtree) is
// recomputed against the other graph's world matrices on every run.
void scene_graph_transform_with_external(SceneGraphData* data, LocalTransform* local, SceneGraphData::Parent* parent,
                                         Matrix4x4* world, SceneFlags* dirty_export);

// Visits nodes from `root` on. Nodes flagged in world_transforms keep the world
// matrix written from outside and get their local transform derived from it;
// their children are recomputed beneath them.
void scene_graph_transform_with_world_transforms(SceneGraphData* data, LocalTransform* local,
                                                 SceneGraphData::Parent* parent, Matrix4x4* world, unsigned root,
                                                 SceneFlags* world_transforms, SceneFlags* dirty_export);

}  // namespace kelvaron
