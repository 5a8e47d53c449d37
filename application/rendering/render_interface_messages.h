#pragma once
// The records that cross from the calling threads to the render thread in the
// render interface's ring: a header {type, size} followed by the payload.
// They are in-memory records of one process; pointers are plain addresses and
// what they point to belongs to the poster until the record is handled.

#include <cstdint>

namespace kelvaron {

class Event;
class RenderContext;
class RenderResourceContext;
class RenderWorld;
class StateReflectionStream;
class World;
class WorldRenderInterface;
struct RenderDeviceSettings;

class ConstConfigItem;
class DynamicString;

struct RenderMessage {
	uint32_t type;
	uint32_t size;  // of the whole record, header included
};

struct RenderDeviceSettingsMsg {
	RenderDeviceSettings* settings;
};

struct PresentFrameMsg {
	uint32_t handle;  // swap chain
};

struct RegisterWorldMsg {
	World* world;
	RenderWorld* render_world;
};

struct UnregisterWorldMsg {
	RenderWorld* render_world;
	WorldRenderInterface* wri;
};

struct RenderWorldMsg {
	RenderWorld* world;
	uint32_t camera;  // render handles
	uint32_t viewport;
	uint32_t shading_env;
	uint32_t sch;  // swap chain
	float screen_aspect;
};

struct UpdateWorldMsg {
	WorldRenderInterface* wri;
	RenderWorld* world;
	StateReflectionStream* srs;
	float time;
	float dt;
	bool rendering;
};

struct SetConfigVariable {
	DynamicString* variable;  // the name
	DynamicString* v;         // the value as text, or null
	ConstConfigItem* cci;     // the value item, or null
	uint32_t block;           // RenderInterface::ConfigBlock
};

struct RunResourceGeneratorMsg {
	uint32_t resource_generator;  // IdString32
};

struct ResourceContextsMsg {
	static constexpr uint32_t MAX_RESOURCE_CONTEXTS = 8;
	RenderResourceContext* rrcs[MAX_RESOURCE_CONTEXTS];
	uint32_t n_contexts;
};

struct RenderContextsMsg {
	static constexpr uint32_t MAX_RENDER_CONTEXTS = 8;
	RenderContext* rcs[MAX_RENDER_CONTEXTS];
	uint32_t n_rcs;
};

}  // namespace kelvaron
