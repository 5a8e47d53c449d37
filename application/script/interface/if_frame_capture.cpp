#include "application/script/interface/if_frame_capture.h"

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "foundation/collection/array.h"
#include "foundation/collection/error_result.h"
#include "foundation/collection/id_string.h"
#include "foundation/compression/compression.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/log.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelvaron::script_interface_frame_capture {

namespace if_frame_capture_internal {

Application* _application = nullptr;

// What the taps of the capture in progress read. One capture runs at a time,
// and these are only written while none does, so the render thread never sees
// them change under it and nothing is left to free when a capture ends
// without a tap.
constexpr unsigned MAX_DIRECTORY = 1024;
char _directory[MAX_DIRECTORY];
ThumbnailRequest _thumbnail;
// The render interface's record of the last capture started here.
const FrameCapture* _record = nullptr;

// Every tap is one pass over the scene: a scale whose square does not fit
// the record's tap count names no capture.
constexpr int MAX_SCALE = 65535;

int read_scale(LuaStack& stack, int i)
{
	const int scale = stack.get_int(i);
	if (scale < 1 || scale > MAX_SCALE)
		return luaL_error(stack.state(), "Scale must be from 1 to %d, got %d", MAX_SCALE, scale);
	return scale;
}

// File captures go only under the directory the settings name, so that a
// script (a mod's among them) cannot write its raw frames anywhere the
// program may write: the script names a directory relative to it.
constexpr const char* CAPTURE_DIRECTORY_SETTING = "frame_capture_directory";

// Whether `name` stays inside the directory it is relative to: not absolute
// and without a ".." part.
bool stays_inside(const char* name)
{
	if (name[0] == '/' || name[0] == '\\')
		return false;
	for (const char* part = name; *part;) {
		const char* end = part + strcspn(part, "/\\");
		if (end - part == 2 && part[0] == '.' && part[1] == '.')
			return false;
		part = *end ? end + 1 : end;
	}
	return true;
}

// The directory of a "file_system" capture at argument 3, whole, into
// `out`; refused with a Lua error before anything starts.
void capture_directory(LuaStack& stack, char (&out)[MAX_DIRECTORY])
{
	lua_State* L = stack.state();
	size_t n = 0;
	const char* name = stack.get_cstring(3, &n);
	if (strlen(name) != n || !stays_inside(name))
		luaL_argerror(L, 3, lua_pushfstring(L, "a directory inside the %s, without \"..\", expected, got \"%s\"",
		                                    CAPTURE_DIRECTORY_SETTING, name));
	const ConstConfigItem root = _application->settings()[CAPTURE_DIRECTORY_SETTING];
	if (!root.is_string())
		luaL_error(L, "File captures are written under the settings' %s, which they do not name",
		           CAPTURE_DIRECTORY_SETTING);
	const int written = snprintf(out, MAX_DIRECTORY, "%s%s%s", root.to_string(), n ? "/" : "", name);
	if (written < 0 || written >= int(MAX_DIRECTORY))
		luaL_error(L, "Bad frame capture directory");
}

int screen_shot(lua_State* L)
{
	LuaStack stack(L);
	const char* mode = stack.get_cstring(1);
	RenderInterface& ri = *_application->render_interface();
	const bool busy = _record && !_record->completed;
	int scale = 1;
	TapRenderedFunction tap = nullptr;
	void* user_data = nullptr;
	if (strcmp(mode, "console_send") == 0) {
		scale = read_scale(stack, 2);
		tap = &send_tap_over_console;
	} else if (strcmp(mode, "file_system") == 0) {
		scale = read_scale(stack, 2);
		char directory[MAX_DIRECTORY];
		capture_directory(stack, directory);
		if (!busy)
			memcpy(_directory, directory, sizeof(directory));
		tap = &write_tap_to_disk;
		user_data = _directory;
	} else if (strcmp(mode, "thumbnail_send") == 0) {
		const ThumbnailRequest request{stack.get_int(2), stack.get_int(3), stack.get_int(4)};
		if (request.width < 1 || request.height < 1)
			return luaL_error(L, "Thumbnail size must be at least 1 x 1, got %d x %d", request.width,
			                  request.height);
		if (!busy)
			_thumbnail = request;
		tap = &send_thumbnail;
		user_data = &_thumbnail;
	} else {
		return luaL_error(L, "Argument 1 must be \"console_send\", \"file_system\" or \"thumbnail_send\".");
	}
	// The render interface takes one capture at a time, and the one in
	// progress keeps what its taps read.
	if (busy)
		return luaL_error(L, "Another frame capture is already in progress.");
	FrameCapture& record = ri.capture_frame(0, static_cast<uint32_t>(scale), tap, user_data);
	_record = &record;
	stack.push_pointer(&record);
	return 1;
}

int completed(lua_State* L)
{
	LuaStack stack(L);
	const void* p = stack.get_pointer(1);
	// Any other pointer would be read as a record.
	if (p != _record)
		return luaL_error(L, "Not a frame capture");
	stack.push_bool(_record->completed);
	return 1;
}

bool write_file(const char* directory, const char* pattern, const FrameCapture& capture, uint32_t tap,
                const void* data, unsigned len)
{
	char name[256] = {};
	snprintf(name, sizeof(name), pattern, IdString32(capture.id).to_string(), static_cast<int>(tap));
	FileSystem fs(directory);
	Error<SharedPtr<OutputBuffer>> output = fs.open_output(name, memory_globals::default_allocator(), false);
	// The directory comes from a script: a capture it cannot hold is reported,
	// not fatal.
	if (output.is_error()) {
		logging::error("FrameCapture", "%s", output.error());
		return false;
	}
	OutputArchive archive(output.value());
	archive.write(data, len);
	return true;
}

}  // namespace if_frame_capture_internal

using namespace if_frame_capture_internal;

void send_tap_over_console(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth, void*)
{
	ConsoleServer* server = console_server::get();
	if (!server)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue message(ta);
	message.set_empty_object();
	message["type"] = "frame_capture";
	message["surface_format"] = "R8G8B8A8";
	message["id"].set_integer(static_cast<int>(capture.id));
	message["tap"].set_integer(static_cast<int>(tap));
	message["num_taps"].set_integer(static_cast<int>(capture.num_taps));
	message["stride"].set_integer(static_cast<int>(capture.stride));
	message["binary_data_length"].set_integer(static_cast<int>(capture.color_buffer_size));
	server->send_with_binary_data(message, static_cast<const char*>(color), capture.color_buffer_size, true);
	logging::info("FrameCapture", "sent screenshot color tap %d of %d.", static_cast<int>(tap + 1),
	              static_cast<int>(capture.num_taps));
	if (!depth)
		return;
	message["surface_format"] = "D24S8";
	message["binary_data_length"].set_integer(static_cast<int>(capture.depth_buffer_size));
	server->send_with_binary_data(message, static_cast<const char*>(depth), capture.depth_buffer_size, true);
	logging::info("FrameCapture", "sent screenshot depth tap %d of %d.", static_cast<int>(tap + 1),
	              static_cast<int>(capture.num_taps));
}

void write_tap_to_disk(const FrameCapture& capture, uint32_t tap, const void* color, const void* depth,
                       void* user_data)
{
	const char* directory = static_cast<const char*>(user_data);
	write_file(directory, "capture-%s-tap%d-color.abgr8.raw", capture, tap, color, capture.color_buffer_size);
	if (depth)
		write_file(directory, "capture-%s-tap%d-depth.s8d24.raw", capture, tap, depth, capture.depth_buffer_size);
}

void send_thumbnail(const FrameCapture& capture, uint32_t, const void* color, const void*, void* user_data)
{
	ConsoleServer* server = console_server::get();
	if (!server)
		return;
	const ThumbnailRequest& request = *static_cast<const ThumbnailRequest*>(user_data);
	Allocator& a = memory_globals::default_allocator();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	DynamicConfigValue message(ta);
	message.set_empty_object();
	message["type"] = "thumbnail";
	message["id"].set_integer(request.id);
	message["valid"] = true;

	const uint32_t stride = capture.stride;
	const uint32_t rows = stride ? capture.color_buffer_size / (4 * stride) : 0;
	const char* data = static_cast<const char*>(color);
	unsigned length = capture.color_buffer_size;
	uint32_t row_length = stride;
	// The crop goes to a buffer of its own: the colour data belongs to the
	// render interface, and the crop stays inside the rows it has.
	Array<char> cropped(a);
	if (static_cast<int64_t>(request.width) < stride || static_cast<int64_t>(request.height) < rows) {
		const uint32_t w = std::min(static_cast<uint32_t>(request.width), stride);
		const uint32_t h = std::min(static_cast<uint32_t>(request.height), rows);
		cropped.resize(w * h * 3);
		for (uint32_t y = 0; y < h; ++y)
			for (uint32_t x = 0; x < w; ++x)
				memcpy(cropped.begin() + (size_t(w) * y + x) * 3, data + (size_t(stride) * y + x) * 4, 3);
		data = cropped.begin();
		length = cropped.size();
		row_length = w;
	}
	message["has_alpha"] = false;
	message["stride"].set_integer(static_cast<int>(row_length));

	Array<char> compressed(a);
	bool is_compressed = false;
	if (length > THUMBNAIL_COMPRESSION_THRESHOLD) {
		compressed.resize(compression::compress_bound(length));
		const unsigned n = compression::compress(compressed.begin(), compressed.size(), data, length);
		// Data that does not shrink goes as it is.
		if (n > 0 && n < length) {
			data = compressed.begin();
			length = n;
			is_compressed = true;
		}
	}
	message["compressed"] = is_compressed;
	message["binary_data_length"].set_integer(static_cast<int>(length));
	// Queued when it fits a tool's queue; one larger would be dropped there,
	// so it is written out at once instead.
	const bool sync = length > ConsoleServer::Client::BUFFER_SIZE / 2;
	server->send_with_binary_data(message, data, length, sync);
}

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	// A record of an earlier application is gone with it.
	_record = nullptr;
	env.add_module_function("FrameCapture", "screen_shot", &screen_shot);
	env.add_module_function("FrameCapture", "completed", &completed);
}

Application* application() { return _application; }

}  // namespace kelvaron::script_interface_frame_capture
