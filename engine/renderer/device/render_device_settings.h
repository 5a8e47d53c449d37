#pragma once
// What a render device is opened with: each platform derives its own settings
// from this empty base.

namespace kelvaron {

struct RenderDeviceSettings {};

}  // namespace kelvaron
