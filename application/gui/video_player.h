#pragma once
// A video that plays into textures a GUI video object draws: its frame
// counters, its looping and speed, and the zozazed event that carries its
// sound. The GUI world makes, ticks and destroys the players; scripts hold
// references only.

#include "foundation/collection/id_string.h"

namespace kelvaron {

class ZozazedWorldInterface;
struct Texture;

enum VideoType : unsigned { IVF_VIDEO = 0, BINK_VIDEO = 1, MP4_VIDEO = 2 };

class VideoPlayer {
public:
	virtual ~VideoPlayer() = default;
	virtual void update(float dt) = 0;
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
