#pragma once
// Live editing of loaded shading environments from the editor's console
// messages: values and weights of a setting, settings added and removed, and a
// setting previewed over every blend. Every environment bound to the resource
// shows the change at its next blend and apply.

namespace kelvaron {

class DynamicConfigValue;
class ResourceManager;
struct ShadingEnvironmentData;

namespace shading_environment_editor {

// Applies one edit (the "data" object of an editor message). The message comes
// from the network: anything it names that does not exist is logged and the
// message dropped; it never writes outside the setting it edits.
void command(const DynamicConfigValue& msg, ResourceManager& rm);
// The edit itself, on data already found; textures are resolved through rm.
void edit(ShadingEnvironmentData& data, const DynamicConfigValue& msg, ResourceManager& rm);

}  // namespace shading_environment_editor

}  // namespace kelvaron
