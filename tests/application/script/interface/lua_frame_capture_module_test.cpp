// The FrameCapture module: captures started from Lua over a booted renderer,
// and the tap functions fed by hand (depth data, sizes at the compression
// threshold, crops) with a tool connected to the console server.

#include "application/script/interface/if_frame_capture.h"

#include "application/application.h"
#include "application/rendering/render_interface.h"
#include "foundation/compression/compression.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "tests/application/rendering/booted_renderer.h"
#include "tests/application/script/lua_test_environment.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace kelvaron;
namespace fc = kelvaron::script_interface_frame_capture;

namespace lua_frame_capture_module_test {

// A console message as a tool reads it: its JSON members and its binary part.
struct ToolMessage {
	// The text ends at its first NUL, because Tool::next builds it from a C string. Its size can
	// therefore go to the parser as it is, with no terminator counted in.
	std::string json;
	// Stays empty for a frame without a binary part, so a size check on it also tells whether
	// anything was attached.
	std::string data;

	// Parses the JSON anew on every call. A missing key gives -999, a value no test here expects,
	// so an absent member cannot pass for a real 0. A parse error is recorded as a failure, but
	// the lookup still goes on.
	int integer(const char* key) const
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		EXPECT_EQ(nullptr, sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), v)) << json;
		return v.has(key) ? v[key].to_integer_unsafe() : -999;
	}
	std::string text(const char* key) const
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		EXPECT_EQ(nullptr, sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), v)) << json;
		return v.has(key) && v[key].is_string() ? v[key].to_string_unsafe() : "<none>";
	}
	// Has three results: 1 for true, 0 for false, and -1 when the key is missing or not a boolean.
	// A check for 0 therefore proves that the member was sent as false.
	int flag(const char* key) const
	{
		DynamicConfigValue v(memory_globals::default_allocator());
		EXPECT_EQ(nullptr, sjson::parse(Buffer(json.data(), static_cast<unsigned>(json.size())), v)) << json;
		return v.has(key) && v[key].is_bool() ? int(v[key].to_bool_unsafe()) : -1;
	}
};

// A tool connected to the process's console server.
class Tool {
public:
	// Needs a running console server, since the pointer from get() is dereferenced at once. Either
	// a ScopedConsoleServer or a booted application must come first.
	Tool() : _server(*console_server::get())
	{
		_peer = test::LoopbackPeer::connect_to(_server.socket_address().port());
		// The server takes in connections during update(), which nothing else calls here, so the
		// wait has to drive it. Returning before the client is counted would let a test send
		// messages to nobody.
		EXPECT_TRUE(test::eventually([&] {
			_server.update();
			return !_server.no_connected_clients();
		}));
	}
	// The next message whose JSON holds `type`, or an empty one.
	ToolMessage next(const std::string& type)
	{
		std::string frame;
		// The server is updated while reading, so that what it has queued can go out on this same
		// thread. Frames that do not match are dropped for good: ask for messages in the order
		// they were sent.
		while (_peer.read_frame(frame, [&] { _server.update(); }, 20000)) {
			const std::string json = test::LoopbackPeer::json_of(frame);
			// This is a plain search through the whole JSON text, not a comparison with one
			// member, so any key or value holding the word matches.
			if (json.find(type) == std::string::npos)
				continue;
			ToolMessage m{std::string(json.c_str()), std::string()};
			// A first word of 1 marks a frame with a binary part. The word at byte 8 says where
			// that part starts, counted from byte 8 itself: a value of 100 puts it at byte 108.
			if (test::read_be32(frame, 0) == 1)
				m.data = frame.substr(8 + test::read_be32(frame, 8));
			return m;
		}
		// Running out of frames is not reported here. The caller sees empty strings, and its own
		// checks on the members have to fail.
		return ToolMessage{};
	}

private:
	// A reference, not a share in ownership: the server must outlive the tool, which is why the
	// tests declare the server first.
	ConsoleServer& _server;
	test::LoopbackPeer _peer;
};

// A process-wide console server for the tests that feed the taps by hand.
class ScopedConsoleServer {
public:
	// Tool asks the running server for its port, so no test depends on a fixed number.
	ScopedConsoleServer() { console_server::init(0); }
	~ScopedConsoleServer() { console_server::shutdown(); }
};

// Makes repeatable bytes whose pattern comes round every 251 bytes. That is no multiple of a pixel
// or of the row lengths used here, so a crop read from the wrong row or column shows. With seed 5
// the bytes start 5, 12, 19, 26. The repetition also lets deflate shrink them.
std::string pixels(unsigned bytes, unsigned seed)
{
	std::string s(bytes, '\0');
	for (unsigned i = 0; i < bytes; ++i)
		s[i] = static_cast<char>((i * 7 + seed) % 251);
	return s;
}

// The stride counts pixels, not bytes: stride 4 with 64 colour bytes is a frame of 4 x 4 at four
// bytes each. The depth size is not set here; tests that feed depth set it themselves.
FrameCapture record(uint32_t stride, uint32_t color_bytes, uint32_t id = 42, uint32_t taps = 1)
{
	FrameCapture c;
	c.num_taps = taps;
	c.color_buffer_size = color_bytes;
	c.stride = stride;
	c.completed = false;
	c.id = id;
	return c;
}

// The caller must know the unpacked size, as the message does not state it. The result has that
// size whatever uncompress does, so a failed unpacking shows in the bytes and not in the length.
std::string inflate(const std::string& compressed, unsigned size)
{
	std::string out(size, '\0');
	compression::uncompress(out.data(), size, compressed.data(), static_cast<unsigned>(compressed.size()));
	return out;
}

// Returns a sorted set, so the order of the directory listing does not matter and a comparison
// also catches files too many.
std::set<std::string> files_in(const std::string& dir)
{
	std::set<std::string> names;
	for (const auto& e : std::filesystem::directory_iterator(dir))
		names.insert(e.path().filename().string());
	return names;
}

// Runs frames until the capture's record says it is done.
bool run_until_completed(test::BootedRenderer& booted, test::LuaTestEnvironment& lua)
{
	// Reads the Lua global "capture", which the caller must have set. Waiting for the renderer to
	// go idle lets the frame's work end before the record is asked, and the limit of five frames
	// turns a stuck capture into a failure instead of a hang.
	for (int frame = 0; frame < 5; ++frame) {
		booted.app->update();
		booted.ri->wait_until_idle();
		if (lua.eval("FrameCapture.completed(capture)") == "true")
			return true;
	}
	return false;
}

}  // namespace lua_frame_capture_module_test

using namespace lua_frame_capture_module_test;

// The settings that put file captures under `dir`.
std::string capture_settings(const io_test::TempDirectory& dir)
{
	return "frame_capture_directory = \"" + std::string(dir.c_str()) + "\"\n";
}

// A booted renderer whose settings put file captures under `root`, and a Lua
// environment with the module over it.
struct CapturingGame {
	// Loads the module only over an application that booted. The constructor cannot stop a test,
	// so each test asserts booted.app before it uses the rest.
	CapturingGame()
	{
		if (booted.app)
			fc::load(*lua.env, *booted.app);
	}
	// Must stay above the renderer: members are made in this order, and the renderer's settings
	// are built from this path. Destruction runs the other way, so the directory is still there
	// while the renderer shuts down.
	io_test::TempDirectory root;
	test::BootedRenderer booted{"ps4_caps = {}\n", capture_settings(root)};
	test::LuaTestEnvironment lua;
};

// Scale 2 makes four taps, 0 to 3, and so four colour files.
TEST(FrameCaptureModule, a_file_system_capture_writes_one_named_file_per_tap)
{
	CapturingGame game;
	ASSERT_TRUE(game.booted.app);
	test::BootedRenderer& booted = game.booted;
	test::LuaTestEnvironment& lua = game.lua;
	const io_test::TempDirectory& root = game.root;
	// The script names a directory inside the capture directory of the settings.
	const std::string shots = std::string(root.c_str()) + "/shots";
	// Made beforehand because writing a tap does not create missing directories.
	std::filesystem::create_directory(shots);
	ASSERT_EQ("", lua.run("capture = FrameCapture.screen_shot('file_system', 2, 'shots')"));
	// The script's text is copied: the taps do not read what Lua may collect.
	lua.run("collectgarbage()");
	// No frame has run since the capture was started, so it cannot be done yet.
	EXPECT_EQ("false", lua.eval("FrameCapture.completed(capture)"));
	ASSERT_TRUE(run_until_completed(booted, lua));

	// The comma expression first pushes the global and then reads the pointer from the top of the
	// stack. The global goes on naming the record after the pop.
	const FrameCapture& capture = *static_cast<const FrameCapture*>(
	    (lua_getglobal(lua.L, "capture"), lua_touserdata(lua.L, -1)));
	lua_pop(lua.L, 1);
	const std::string id = IdString32(capture.id).to_string();
	// "#ID[", eight hex digits and "]" make 4 + 8 + 1 = 13 characters, so leading zeros are kept
	// in the file names.
	ASSERT_EQ(13u, id.size());
	std::set<std::string> expected;
	for (int t = 0; t < 4; ++t)
		expected.insert("capture-" + id + "-tap" + std::to_string(t) + "-color.abgr8.raw");
	EXPECT_EQ(expected, files_in(shots));
	// Raw frames are data: no one may run them.
	const std::filesystem::perms run = std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
	                                   std::filesystem::perms::others_exec;
	// The record's color_buffer_size is the size of one tap, not the sum over all of them, so
	// every file must have exactly that size.
	for (const std::string& name : expected) {
		EXPECT_EQ(capture.color_buffer_size, std::filesystem::file_size(shots + "/" + name)) << name;
		EXPECT_EQ(std::filesystem::perms::none, std::filesystem::status(shots + "/" + name).permissions() & run)
		    << name;
	}
}

TEST(FrameCaptureModule, a_thumbnail_is_the_top_left_corner_of_the_frame_sent_to_the_tools)
{
	test::BootedRenderer booted;
	ASSERT_TRUE(booted.app);
	uint32_t width = 0, height = 0;
	booted.ri->back_buffer_size(0, width, height);
	// A smaller back buffer would have the crop cut down to its own size, and the byte counts
	// below would no longer hold.
	ASSERT_GE(width, 160u);
	ASSERT_GE(height, 90u);
	test::LuaTestEnvironment lua;
	fc::load(*lua.env, *booted.app);
	// Connected before the capture starts, so that the message has a receiver. The server is the
	// one the booted application runs.
	Tool tool;
	// The second argument is the caller's own id, not a scale: a negative one is accepted and must
	// come back unchanged.
	ASSERT_EQ("", lua.run("capture = FrameCapture.screen_shot('thumbnail_send', -5, 160, 90)"));
	ASSERT_TRUE(run_until_completed(booted, lua));
	const ToolMessage m = tool.next("thumbnail");
	EXPECT_EQ(-5, m.integer("id"));
	EXPECT_EQ(1, m.flag("valid"));
	EXPECT_EQ(0, m.flag("has_alpha"));
	EXPECT_EQ(0, m.flag("compressed"));
	EXPECT_EQ(160, m.integer("stride"));
	// 160 x 90 pixels at three bytes each, as the alpha byte is dropped, make 43200.
	EXPECT_EQ(43200, m.integer("binary_data_length"));
	EXPECT_EQ(43200u, m.data.size());
}

TEST(FrameCaptureModule, bad_arguments_are_lua_errors_and_start_nothing)
{
	CapturingGame game;
	ASSERT_TRUE(game.booted.app);
	test::BootedRenderer& booted = game.booted;
	test::LuaTestEnvironment& lua = game.lua;
	const io_test::TempDirectory& root = game.root;
	struct Case {
		const char* call;
		const char* error;
	};
	// Each text need only be part of the error raised. In the case with "a\\0", Lua sees a NUL
	// inside the name: a check that stopped there would read just "a" and miss the ".." behind it.
	const Case cases[] = {
	    {"FrameCapture.screen_shot('disk', 1)",
	     "Argument 1 must be \"console_send\", \"file_system\" or \"thumbnail_send\"."},
	    {"FrameCapture.screen_shot('console_send', 0)", "Scale must be from 1 to 65535, got 0"},
	    {"FrameCapture.screen_shot('file_system', -2, '/tmp')", "Scale must be from 1 to 65535, got -2"},
	    {"FrameCapture.screen_shot('file_system', 1)", "bad argument #3"},
	    // Files go only inside the settings' capture directory.
	    {"FrameCapture.screen_shot('file_system', 1, '/tmp')",
	     "bad argument #3 to 'screen_shot' (a directory inside the frame_capture_directory, without \"..\", expected, got "
	     "\"/tmp\")"},
	    {"FrameCapture.screen_shot('file_system', 1, '..')", "got \"..\")"},
	    {"FrameCapture.screen_shot('file_system', 1, 'shots/../../x')", "got \"shots/../../x\")"},
	    {"FrameCapture.screen_shot('file_system', 1, '..\\\\x')", "without \"..\", expected"},
	    {"FrameCapture.screen_shot('file_system', 1, 'a\\0/../..')", "bad argument #3"},
	    {"FrameCapture.screen_shot('thumbnail_send', 1, 0, 90)", "Thumbnail size must be at least 1 x 1, got 0 x 90"},
	    {"FrameCapture.screen_shot('thumbnail_send', 1, 160, -1)",
	     "Thumbnail size must be at least 1 x 1, got 160 x -1"},
	    {"FrameCapture.completed(1)", "bad argument #1"},
	    // Only the record the module handed out is read.
	    {"FrameCapture.completed(FrameCapture.screen_shot('console_send', 1) and nil)", "bad argument #1"},
	};
	for (const Case& c : cases) {
		const std::string error = lua.run(c.call);
		EXPECT_NE(std::string::npos, error.find(c.error)) << c.call << ": " << error;
	}
	// The last case does start a console capture before its nil is refused, so it has to stay
	// last: a later screen_shot would be told that one is in progress. This frame lets that
	// capture run.
	booted.app->update();
	booted.ri->wait_until_idle();
	// A valid pointer of the right Lua type that is no capture record must be refused without
	// being read as one.
	lua_pushlightuserdata(lua.L, &booted);
	lua_setglobal(lua.L, "other");
	EXPECT_NE(std::string::npos, lua.run("FrameCapture.completed(other)").find("Not a frame capture"));
	EXPECT_TRUE(std::filesystem::is_empty(std::string(root.c_str())));
}

// Without a capture directory in the settings no capture goes to files.
TEST(FrameCaptureModule, file_captures_need_the_settings_capture_directory)
{
	test::BootedRenderer booted;
	ASSERT_TRUE(booted.app);
	test::LuaTestEnvironment lua;
	fc::load(*lua.env, *booted.app);
	EXPECT_NE(std::string::npos, lua.run("capture = FrameCapture.screen_shot('file_system', 1, 'shots')")
	                                 .find("File captures are written under the settings' frame_capture_directory, "
	                                       "which they do not name"));
	// Had the refused call left its capture marked as running, this one would fail as a second
	// capture.
	ASSERT_EQ("", lua.run("capture = FrameCapture.screen_shot('console_send', 1)")) << "nothing was started";
	EXPECT_TRUE(run_until_completed(booted, lua));
}

TEST(FrameCaptureModule, a_second_capture_while_one_runs_is_a_lua_error_that_leaves_the_first)
{
	CapturingGame game;
	ASSERT_TRUE(game.booted.app);
	test::BootedRenderer& booted = game.booted;
	test::LuaTestEnvironment& lua = game.lua;
	ASSERT_EQ("", lua.run("capture = FrameCapture.screen_shot('console_send', 1)"));
	// Every destination is tried, as each takes different arguments but all share the one running
	// capture.
	for (const char* second : {"FrameCapture.screen_shot('thumbnail_send', 1, 16, 16)",
	                           "FrameCapture.screen_shot('console_send', 2)",
	                           "FrameCapture.screen_shot('file_system', 1, '')"})
		EXPECT_NE(std::string::npos, lua.run(second).find("Another frame capture is already in progress.")) << second;
	EXPECT_TRUE(run_until_completed(booted, lua));
	ASSERT_EQ("", lua.run("capture = FrameCapture.screen_shot('console_send', 1)")) << "a finished one makes room";
	EXPECT_TRUE(run_until_completed(booted, lua));
}

TEST(FrameCaptureModule, files_are_named_by_the_capture_id_and_tap_for_colour_and_depth)
{
	io_test::TempDirectory dir;
	const std::string color = pixels(64, 1), depth = pixels(32, 2);
	FrameCapture c = record(4, 64, 42, 4);
	c.depth_buffer_size = 32;
	// Not const, because the last argument is a plain pointer to whatever the tap function needs:
	// a directory here, a ThumbnailRequest for send_thumbnail, null for the console.
	std::string directory = std::string(dir.c_str());
	for (uint32_t t = 0; t < 4; ++t)
		fc::write_tap_to_disk(c, t, color.data(), depth.data(), directory.data());
	std::set<std::string> expected;
	for (int t = 0; t < 4; ++t) {
		expected.insert("capture-#ID[0000002a]-tap" + std::to_string(t) + "-color.abgr8.raw");
		expected.insert("capture-#ID[0000002a]-tap" + std::to_string(t) + "-depth.s8d24.raw");
	}
	EXPECT_EQ(expected, files_in(std::string(dir.c_str())));
	EXPECT_EQ(color, io_test::read_file(std::string(dir.c_str()) + "/capture-#ID[0000002a]-tap2-color.abgr8.raw"));
	EXPECT_EQ(depth, io_test::read_file(std::string(dir.c_str()) + "/capture-#ID[0000002a]-tap3-depth.s8d24.raw"));
	// A directory that cannot hold the files is reported; nothing ends.
	std::string missing = std::string(dir.c_str()) + "/missing/deeper";
	// The null depth pointer leaves only the colour file to try, although the record still states
	// a depth size.
	fc::write_tap_to_disk(c, 0, color.data(), nullptr, missing.data());
	EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(FrameCaptureModule, console_taps_send_colour_then_depth_with_their_formats)
{
	ScopedConsoleServer server;
	Tool tool;
	const std::string color = pixels(64, 3), depth = pixels(48, 4);
	// An id of 2^31 or more shows as a negative number.
	FrameCapture c = record(4, 64, 0x80000001u, 4);
	c.depth_buffer_size = 48;
	// The depth pointer decides, not the record's depth size: this call sends one message and the
	// next sends two, so three messages follow, for taps 1, 2 and 2.
	fc::send_tap_over_console(c, 1, color.data(), nullptr, nullptr);
	fc::send_tap_over_console(c, 2, color.data(), depth.data(), nullptr);
	const ToolMessage first = tool.next("frame_capture");
	EXPECT_EQ("R8G8B8A8", first.text("surface_format"));
	EXPECT_EQ(int(0x80000001u), first.integer("id"));
	EXPECT_EQ(1, first.integer("tap"));
	EXPECT_EQ(4, first.integer("num_taps"));
	EXPECT_EQ(4, first.integer("stride"));
	EXPECT_EQ(64, first.integer("binary_data_length"));
	EXPECT_EQ(color, first.data);
	const ToolMessage second = tool.next("frame_capture");
	EXPECT_EQ("R8G8B8A8", second.text("surface_format"));
	EXPECT_EQ(2, second.integer("tap"));
	const ToolMessage third = tool.next("frame_capture");
	EXPECT_EQ("D24S8", third.text("surface_format"));
	EXPECT_EQ(2, third.integer("tap"));
	EXPECT_EQ(48, third.integer("binary_data_length"));
	EXPECT_EQ(depth, third.data);
}

TEST(FrameCaptureModule, thumbnails_are_cropped_inside_the_frame_and_compressed_only_when_large_and_smaller)
{
	ScopedConsoleServer server;
	Tool tool;
	struct Case {
		// The sent_bytes value is the size before compression; the message's own length is checked
		// against what really arrived.
		const char* what;
		uint32_t stride, color_bytes;
		int32_t width, height;
		uint32_t sent_stride, sent_bytes;
		bool compressed;
	};
	// The threshold is 196608 bytes: that many go out as they are, one more is compressed. A
	// request covering the whole frame keeps four bytes a pixel, a real crop sends three. Width
	// and height are cut down separately: 300 x 10 on a frame 256 wide gives 256 x 10 x 3 = 7680
	// bytes.
	const Case cases[] = {
	    {"a 1280 x 720 frame to 160 x 90", 1280, 1280 * 720 * 4, 160, 90, 160, 43200, false},
	    {"the whole frame, larger than the threshold", 1280, 1280 * 720 * 4, 1280, 720, 1280, 1280 * 720 * 4, true},
	    // Too large for a tool's queue: written out at once, not dropped.
	    {"a request larger than the frame", 256, 256 * 192 * 4, 5000, 5000, 256, 196608, false},
	    {"one byte over the threshold", 256, 196609, 256, 192, 256, 196609, true},
	    // Wider than the frame but lower: only the frame's columns are read.
	    {"wider and lower", 256, 256 * 192 * 4, 300, 10, 256, 256 * 10 * 3, false},
	    {"narrower and higher", 256, 256 * 192 * 4, 10, 500, 10, 10 * 192 * 3, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string color = pixels(c.color_bytes, 5);
		// The id 9 differs from the record's 42, so the check below shows that the request's id is
		// the one sent.
		fc::ThumbnailRequest request{9, c.width, c.height};
		fc::send_thumbnail(record(c.stride, c.color_bytes), 0, color.data(), nullptr, &request);
		const ToolMessage m = tool.next("thumbnail");
		EXPECT_EQ(9, m.integer("id"));
		EXPECT_EQ(int(c.sent_stride), m.integer("stride"));
		EXPECT_EQ(int(c.compressed), m.flag("compressed"));
		EXPECT_EQ(int(m.data.size()), m.integer("binary_data_length"));
		const std::string sent = c.compressed ? inflate(m.data, c.sent_bytes) : m.data;
		ASSERT_EQ(c.sent_bytes, sent.size());
		// A whole frame is compared in one go, with EXPECT_TRUE so that a mismatch does not print
		// megabytes of bytes.
		if (c.sent_bytes == c.color_bytes) {
			EXPECT_TRUE(sent == color);
			continue;
		}
		const uint32_t w = c.sent_stride, h = c.sent_bytes / (3 * w);
		// First, middle and last rows and columns reveal a wrong stride or an edge off by one. For
		// 160 x 90 out of 1280, the last pixel is read at (1280 x 89 + 159) x 4 = 456316 and sent
		// at (160 x 89 + 159) x 3 = 43197, the final three bytes.
		for (uint32_t y : {0u, h / 2, h - 1})
			for (uint32_t x : {0u, w / 2, w - 1})
				EXPECT_EQ(color.substr((size_t(c.stride) * y + x) * 4, 3), sent.substr((size_t(w) * y + x) * 3, 3))
				    << x << ", " << y;
	}
	// Data that deflate cannot shrink goes as it is.
	std::string noise(300000, '\0');
	// A fixed seed gives the same noise on every run. At 300000 bytes it is over the threshold, so
	// size alone would call for compression.
	std::mt19937 random(7);
	for (char& ch : noise)
		ch = static_cast<char>(random());
	fc::ThumbnailRequest request{1, 100000, 100000};
	fc::send_thumbnail(record(1000, 300000), 0, noise.data(), nullptr, &request);
	const ToolMessage m = tool.next("thumbnail");
	EXPECT_EQ(0, m.flag("compressed"));
	EXPECT_TRUE(m.data == noise);
}
