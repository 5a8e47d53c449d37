#pragma once
// A video that plays into textures a GUI video object draws: its frame
// counters, its looping and speed, and the zozazed event that carries its
// sound. The GUI world makes, ticks and destroys the players; scripts hold
// references only.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class Allocator;
class JobManager;
class RenderInterface;
class ResourceManager;
class ZozazedWorldInterface;
struct Texture;

enum VideoType : unsigned { IVF_VIDEO = 0, BINK_VIDEO = 1, MP4_VIDEO = 2 };

class VideoPlayer {
public:
	// Loads and unloads the console's player library, once each, around the
	// life of every player.
	static void initialize_memory();
	static void shutdown_memory();
	// A player of the "mp4" resource `name`, started and showing its first
	// frame, whose upload is on its way to the render thread; it blocks until then.
	static VideoPlayer* make_resource(Allocator& a, ResourceManager& rm, IdString64 name, RenderInterface& ri,
	                                  JobManager& jm);
	// Releases the player's textures on the device, then deletes it.
	static void destroy(Allocator& a, VideoPlayer* vp, RenderInterface& ri);

	virtual ~VideoPlayer() = default;
	// Runs on wall-clock time, which the player keeps itself; `dt` is not read.
	virtual void update(float dt, RenderInterface& ri) = 0;
	virtual void set_playback_speed(float speed) = 0;
	virtual void set_loop(bool loop) = 0;
	virtual unsigned number_of_frames() const = 0;
	virtual unsigned current_frame() const = 0;
	virtual unsigned times_looped() const = 0;
	virtual bool has_audio() const = 0;
	// The picture planes, by the layout of the player's type.
	virtual Texture* texture_component(unsigned index) = 0;
	virtual VideoType type() const = 0;
	virtual unsigned trigger_zozazed_event(ZozazedWorldInterface& world, IdString32 event, unsigned source) = 0;
};

}  // namespace kelvaron
