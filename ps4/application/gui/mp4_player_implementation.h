#pragma once
// The console's MP4 player: the AV player library decodes the resource's
// stream, read through the player's own file callbacks, and each new frame
// goes straight from the decoder's buffer into a luma texture and an
// interleaved chroma texture at half size.

#include "application/gui/video_player.h"
#include "engine/renderer/resources/texture.h"
#include "platform/av_player/av_player.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class InputArchive;
class RenderResourceContext;

class Mp4PlayerImplementation : public VideoPlayer {
public:
	static constexpr uint64_t default_frame_rate = 29970;
	static constexpr uint64_t frame_rate_denom = 1000000;
	// How long making a player waits for the library to start and to decode the
	// first frame before it gives up on the video.
	static constexpr unsigned start_timeout_ms = 20000;

	Mp4PlayerImplementation(Allocator& a, ResourceManager& rm, JobManager& jm);
	~Mp4PlayerImplementation() override;

	void init_resource(IdString64 name, RenderInterface& ri);
	void release_textures(RenderInterface& ri);

	void update(float dt, RenderInterface& ri) override;
	void set_playback_speed(float speed) override;
	void set_loop(bool loop) override;
	unsigned number_of_frames() const override { return _total_frames; }
	unsigned current_frame() const override { return _current_frame; }
	unsigned times_looped() const override;
	bool has_audio() const override { return false; }
	Texture* texture_component(unsigned idx) override;
	VideoType type() const override { return MP4_VIDEO; }
	unsigned trigger_zozazed_event(ZozazedWorldInterface& twi, IdString32 event, unsigned source_id) override;

	// What the library's callbacks reach.
	void enable_streams();
	void failed() { _failed = true; }
	InputArchive* file() { return _file; }
	bool is_initialized() const { return _is_initialized; }

	Mp4PlayerImplementation(const Mp4PlayerImplementation&) = delete;
	Mp4PlayerImplementation& operator=(const Mp4PlayerImplementation&) = delete;

private:
	void init_player();
	void init_textures(RenderInterface& ri, const platform::av_player::FrameInfoEx& frame);
	void next_frame(RenderInterface& ri, const platform::av_player::FrameInfoEx& frame);
	void render(RenderInterface& ri, const platform::av_player::FrameInfoEx& frame);
	// Polls until `done` or the library reports an error or the time is up.
	template <class Done>
	bool wait_for(Done done);

	Allocator& _allocator;
	ResourceManager& _resource_manager;
	TextureImage _y_texture;
	TextureImage _uv_texture;
	platform::av_player::Handle _av_player;
	InputArchive* _file;
	uint64_t _time_stamp;
	std::atomic<uint64_t> _duration;
	uint64_t _frame_rate;
	uint32_t _current_frame;
	uint32_t _total_frames;
	float _playback_speed;
	bool _loop;
	bool _is_initialized;
	std::atomic<bool> _failed;
};

}  // namespace kelvaron
