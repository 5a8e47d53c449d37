/*
 * Drives the AV player library for one MP4 resource and keeps its picture in two textures. Making
 * a player blocks: init_resource opens the stream, starts the library and waits for a first frame,
 * because the size and rate needed for the textures come with it. Meanwhile the library calls back
 * for memory, file reads and events; the event callback starts playback or marks the player
 * failed. From then on update polls for one frame per call and uploads it. The textures are
 * released through destroy, as the destructor has no render interface.
 */
#include "ps4/application/gui/mp4_player_implementation.h"

#include "application/gui/mp4_resource.h"
#include "application/rendering/render_interface.h"
#include "application/zozazed/zozazed_world_interface.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "foundation/error/error.h"
#include "foundation/io/future_input_archive.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/resource/resource_manager.h"
#include "platform/system/system.h"
#include "ps4/gnm_render_device/gnm_memory.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace kelvaron {

namespace mp4_player_implementation_internal {

namespace av = platform::av_player;

constexpr uint16_t SYSMODULE_AV_PLAYER = 0xA5;
constexpr uint32_t NO_PLAYING_EVENT_ID = 0xFFFFFFFFu;

// CPU-cached memory the GPU can read; without a render device (tools and
// tests that draw nothing) the default allocator stands in.
Allocator& onion()
{
	if (GNMAllocator* a = gnm_memory::onion_allocator())
		return *a;
	return memory_globals::default_allocator();
}

}  // namespace mp4_player_implementation_internal

// The callbacks the AV player library is given.
namespace mp4_helpers {

// The library passes alignment before size while the allocator takes size first, so the two are
// swapped here.
void* allocate(void*, uint32_t alignment, uint32_t size)
{
	return mp4_player_implementation_internal::onion().allocate(size, alignment);
}

void dealloc(void*, void* memory)
{
	if (memory)
		mp4_player_implementation_internal::onion().deallocate(memory);
}

int open_file(void*, const char*) { return 0; }

// The archive stays open here, as the player owns it and deletes it in its destructor.
int close_file(void*) { return 0; }

// Delivers the whole length or reports 0, never a part. Testing the position first keeps the
// subtraction from wrapping: with 100 bytes, position 90 and length 20, 20 is more than the 10
// left, so the answer is 0.
int read_offset_file(void* p, uint8_t* buffer, uint64_t position, uint32_t length)
{
	InputArchive& archive = *static_cast<InputArchive*>(p);
	// A request past the end is answered as a short read, without reaching the
	// buffer's assertion.
	if (position > uint64_t(archive.size()) || length > uint64_t(archive.size()) - position)
		return 0;
	archive.set_position(int64_t(position));
	SharedPtr<InputBuffer>& b = archive.buffer();
	b->ensure(length);
	if (b->available() < length)
		return 0;
	archive.read(buffer, length);
	return int(length);
}

uint64_t size_file(void* p) { return uint64_t(static_cast<InputArchive*>(p)->size()); }

void event_callback(void* p, int32_t event_id, int32_t, void*)
{
	Mp4PlayerImplementation* player = static_cast<Mp4PlayerImplementation*>(p);
	KV_ASSERT_TEXT(player, "player", "No Mp4PlayerImplementation available.");
	if (!player)
		return;
	// Event 2 is the one on which the streams are enabled and playback starts. The other ids
	// listed need no action, and an id not listed counts as an error.
	switch (event_id) {
	case 2: player->enable_streams(); break;
	case 1:
	case 3:
	case 4:
	case 5:
	case 0x10:
	case 0x20:
	case 0x30: break;
	default:
		KV_ASSERT_TEXT(false, "false", "sceAvPlayer error (probably DRM ERROR).");
		// When the report returns, the waits of a player being made end at once.
		player->failed();
		break;
	}
}

}  // namespace mp4_helpers

using namespace mp4_player_implementation_internal;

void VideoPlayer::initialize_memory()
{
	const int return_code = platform::system::load_module(SYSMODULE_AV_PLAYER);
	KV_ASSERT_TEXT(return_code == 0, "return_code == SCE_OK", "sceSysmoduleLoadModule(SCE_SYSMODULE_AV_PLAYER) 0x%08x\n",
	               unsigned(return_code));
}

void VideoPlayer::shutdown_memory()
{
	const int return_code = platform::system::unload_module(SYSMODULE_AV_PLAYER);
	KV_ASSERT_TEXT(return_code == 0, "return_code == SCE_OK",
	               "sceSysmoduleUnloadModule(SCE_SYSMODULE_AV_PLAYER) 0x%08x\n", unsigned(return_code));
}

VideoPlayer* VideoPlayer::make_resource(Allocator& a, ResourceManager& rm, IdString64 name, RenderInterface& ri,
                                        JobManager& jm)
{
	Mp4PlayerImplementation* player = a.make_new<Mp4PlayerImplementation>(a, rm, jm);
	player->init_resource(name, ri);
	return player;
}

// Accepts null. The allocator must be the one make_resource was given.
void VideoPlayer::destroy(Allocator& a, VideoPlayer* vp, RenderInterface& ri)
{
	if (!vp)
		return;
	static_cast<Mp4PlayerImplementation*>(vp)->release_textures(ri);
	a.make_delete(vp);
}

Mp4PlayerImplementation::Mp4PlayerImplementation(Allocator& a, ResourceManager& rm, JobManager&)
    : _allocator(a), _resource_manager(rm), _y_texture(a), _uv_texture(a), _av_player(nullptr), _file(nullptr),
      _time_stamp(0), _duration(0), _frame_rate(0), _current_frame(0), _total_frames(0), _playback_speed(1.0f),
      _loop(true), _is_initialized(false), _failed(false)
{
}

// The library is stopped and closed before the archive is deleted, because its file callbacks read
// from _file and its events carry this player's pointer.
Mp4PlayerImplementation::~Mp4PlayerImplementation()
{
	if (_av_player) {
		int res = av::stop(_av_player);
		KV_ASSERT(res >= 0, "");
		res = av::close(_av_player);
		KV_ASSERT(res >= 0, "");
	}
	_allocator.make_delete(_file);
}

// Tests done before the failure flag and the deadline, so a result that is already there wins over
// both. The flag is atomic because the library may raise its events on a thread of its own.
template <class Done>
bool Mp4PlayerImplementation::wait_for(Done done)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(start_timeout_ms);
	while (!done()) {
		if (_failed || std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return true;
}

// Each early return leaves _is_initialized false, so update and release_textures do nothing on
// such a player and its frame counts stay 0.
void Mp4PlayerImplementation::init_resource(IdString64 name, RenderInterface& ri)
{
	Profile profile("init_mp4_resource");
	const IdString64 type("mp4");
	const Mp4Resource& vr = _resource_manager.get<Mp4Resource>(type, name);
	KV_ASSERT_TEXT(vr.version == mp4_resource::VERSION, "vr.version == mp4_resource::VERSION",
	               "mp4 resource version mismatch");
	if (vr.version != mp4_resource::VERSION)
		return;
	FutureInputArchive future = _resource_manager.open_stream(type, name);
	future.wait();
	Error<InputArchive> archive = future.archive();
	KV_ASSERT_TEXT(archive.is_some(), "archive.is_some()", "mp4 resource %s has no stream: %s", name.to_string(),
	               archive.is_error() ? archive.error() : "");
	if (archive.is_error())
		return;
	_file = _allocator.make_new<InputArchive>(archive.value());
	_file->buffer()->set_read_chunk(0x20000);
	init_player();
	if (!_av_player)
		return;
	// The library has no time limit of its own; a video that never starts is
	// given up on, and the player stays without textures, doing nothing.
	const bool active = wait_for([&] { return av::is_active(_av_player); });
	av::FrameInfoEx frame;
	memset(&frame, 0, sizeof(frame));
	const bool decoded = active && wait_for([&] { return av::get_video_data_ex(_av_player, &frame); });
	if (!decoded) {
		// Passing _failed as the condition limits this report to a timeout; a library error has
		// already been reported by event_callback.
		KV_ASSERT_TEXT(_failed, "active && decoded", "Video %s did not start within %u ms", name.to_string(),
		               start_timeout_ms);
		return;
	}
	init_textures(ri, frame);
	next_frame(ri, frame);
}

void Mp4PlayerImplementation::init_player()
{
	av::InitData init_data;
	memset(&init_data, 0, sizeof(init_data));
	init_data.memory_replacement = {nullptr, &mp4_helpers::allocate, &mp4_helpers::dealloc, &mp4_helpers::allocate,
	                                &mp4_helpers::dealloc};
	// _file comes back as the first argument of the file callbacks, so it must be set before the
	// library is initialized.
	init_data.file_replacement = {_file, &mp4_helpers::open_file, &mp4_helpers::close_file,
	                              &mp4_helpers::read_offset_file, &mp4_helpers::size_file};
	init_data.event_replacement = {this, &mp4_helpers::event_callback};
	init_data.debug_level = 2;
	init_data.base_priority = 175;
	init_data.num_output_video_frame_buffers = 6;
	// enable_streams starts playback itself, once it has picked the video stream.
	init_data.auto_start = false;
	init_data.default_language = nullptr;
	// The handle must be stored before the source is added, since the event that follows makes
	// enable_streams use it.
	_av_player = av::init(&init_data);
	KV_ASSERT(_av_player, "");
	if (!_av_player)
		return;
	av::PostInitData post;
	memset(&post, 0, sizeof(post));
	post.demux_video_buffer_size = 0x100000;
	int res = av::post_init(_av_player, &post);
	KV_ASSERT(res == 0, "");
	// The name is never opened: every file call goes to _file.
	res = av::add_source(_av_player, "dummy.mp4");
	KV_ASSERT(res == 0, "");
	res = av::set_looping(_av_player, _loop);
	KV_ASSERT(res == 0, "");
}

// Runs from the event callback. Streams that are not video stay disabled, which matches has_audio
// answering false.
void Mp4PlayerImplementation::enable_streams()
{
	platform::av_player::Handle av_player = _av_player;
	KV_ASSERT_TEXT(av_player, "av_player", "No SceAvPlayerHandle available.");
	if (!av_player)
		return;
	const int n = av::stream_count(av_player);
	if (n <= 0)
		return;
	for (int i = 0; i < n; ++i) {
		av::StreamInfo info;
		memset(&info, 0, sizeof(info));
		int ret = av::get_stream_info(av_player, uint32_t(i), &info);
		KV_ASSERT(ret >= 0, "Failed to get stream info");
		if (ret < 0)
			continue;
		if (info.type == av::STREAM_TYPE_VIDEO) {
			// Stored before start, so that init_textures finds it when the first frame arrives.
			_duration = info.duration;
			ret = av::enable_stream(av_player, uint32_t(i));
			KV_ASSERT(ret >= 0, "Failed to enable video stream.");
		}
	}
	av::start(av_player);
}

void Mp4PlayerImplementation::init_textures(RenderInterface& ri, const av::FrameInfoEx& frame)
{
	const unsigned width = frame.video.width, height = frame.video.height;
	// Frames per second times 1000: a rate of 30 becomes 30000, and the default 29970 stands for
	// 29.97.
	_frame_rate = frame.video.framerate ? uint64_t(frame.video.framerate) * 1000 : default_frame_rate;
	// Times are in milliseconds: 10000 ms at 30000 gives 10000 * 30000 / 1000000 = 300 frames. A
	// fraction is cut off.
	_total_frames = uint32_t(_duration.load() * _frame_rate / frame_rate_denom);
	// Chroma has one two-channel texel for each 2x2 block of luma: a 1280x720 frame gives a
	// 640x360 plane.
	const struct {
		TextureImage* texture;
		ImageFormat::PixelFormat format;
		unsigned w, h;
	} planes[2] = {{&_y_texture, ImageFormat::PF_R8, width, height},
	               {&_uv_texture, ImageFormat::PF_R8G8, width / 2, height / 2}};
	for (const auto& p : planes) {
		ImageFormat& f = p.texture->format;
		f.pixel_format = p.format;
		f.type = ImageFormat::IMAGE2D;
		f.validity = ImageFormat::UPDATABLE;
		f.width = p.w;
		f.height = p.h;
		f.layers = 1;
		f.mip_levels = 1;
	}
	RenderResourceContext* rrc = ri.new_resource_context();
	rrc->alloc(&_y_texture);
	rrc->alloc(&_uv_texture);
	ri.dispatch(*rrc);
	ri.release_resource_context(*rrc);
	// Set last: from here on update may upload into the textures and release_textures has to free
	// them.
	_is_initialized = true;
}

void Mp4PlayerImplementation::release_textures(RenderInterface& ri)
{
	if (!_is_initialized)
		return;
	RenderResourceContext* rrc = ri.new_resource_context();
	rrc->dealloc(&_y_texture);
	rrc->dealloc(&_uv_texture);
	ri.dispatch(*rrc);
	ri.release_resource_context(*rrc);
	_is_initialized = false;
}

void Mp4PlayerImplementation::next_frame(RenderInterface& ri, const av::FrameInfoEx& frame)
{
	Profile profile("VideoPlayer::next_frame");
	render(ri, frame);
	_time_stamp = frame.time_stamp;
	// Counts from 1: time stamp 0 is frame 1, and 1000 ms at 30000 gives 1000 * 30000 / 1000000 +
	// 1 = 31.
	_current_frame = uint32_t(_time_stamp * _frame_rate / frame_rate_denom + 1);
}

void Mp4PlayerImplementation::render(RenderInterface& ri, const av::FrameInfoEx& frame)
{
	Profile profile("render");
	// The decoder's buffer itself: the library keeps it unchanged while the
	// render thread copies it.
	unsigned char* data = static_cast<unsigned char*>(frame.data);
	// Luma takes one byte per pixel and chroma is read from right behind it: at 1280x720 it starts
	// at byte 921600.
	const size_t luma = size_t(frame.video.width) * frame.video.height;
	_y_texture.surfaces.resize(1);
	_y_texture.surfaces[0] = data;
	_uv_texture.surfaces.resize(1);
	_uv_texture.surfaces[0] = data + luma;
	RenderContext* rc = ri.new_render_context();
	rc->update(&_y_texture);
	rc->update(&_uv_texture);
	ri.dispatch(*rc);
	ri.release_render_context(*rc);
}

// When the library has no new frame ready, the textures keep the last picture.
void Mp4PlayerImplementation::update(float, RenderInterface& ri)
{
	if (!_is_initialized)
		return;
	if (!av::is_active(_av_player)) {
		// Taken once after playback stops: the last frame number is reported, and the zeroed time
		// stamp keeps later calls out of here.
		if (_time_stamp > 0) {
			_current_frame = _total_frames;
			_time_stamp = 0;
		}
		return;
	}
	av::FrameInfoEx frame;
	memset(&frame, 0, sizeof(frame));
	if (av::get_video_data_ex(_av_player, &frame))
		next_frame(ri, frame);
}

void Mp4PlayerImplementation::set_playback_speed(float speed)
{
	const float eps = 0.000001f;
	if (std::fabs(speed - _playback_speed) < eps)
		return;
	if (std::fabs(speed) < eps)
		av::pause(_av_player);
	else if (std::fabs(speed - 1.0f) < eps)
		av::resume(_av_player);
	else
		KV_ASSERT_TEXT(false, "false", "NOT IMPLEMENTED");
	// Recorded even for an unsupported speed such as 0.5, so asking for the same speed again
	// returns early.
	_playback_speed = speed;
}

void Mp4PlayerImplementation::set_loop(bool loop)
{
	_loop = loop;
	if (!_av_player)
		return;
	const int res = av::set_looping(_av_player, loop);
	KV_ASSERT(res >= 0, "");
}

unsigned Mp4PlayerImplementation::times_looped() const
{
	KV_ASSERT_TEXT(false, "false", "NOT IMPLEMENTED");
	return 0;
}

Texture* Mp4PlayerImplementation::texture_component(unsigned idx)
{
	if (idx == 0)
		return &_y_texture;
	if (idx == 1)
		return &_uv_texture;
	// If the assertion returns, an index above 1 still gets a texture, the luma one, instead of
	// null.
	KV_ASSERT_TEXT(false, "false", "Invalid texture component: %u", idx);
	return &_y_texture;
}

unsigned Mp4PlayerImplementation::trigger_zozazed_event(ZozazedWorldInterface& twi, IdString32 event, unsigned source_id)
{
	if (source_id == NO_PLAYING_EVENT_ID)
		return NO_PLAYING_EVENT_ID;
	return twi.trigger_event(event, source_id, nullptr);
}

}  // namespace kelvaron
