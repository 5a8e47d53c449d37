#pragma once
// What the rigid-body library underneath a scene draws and says: while the
// scene is drawn its lines and contact points go to a render buffer, and at
// any time its warnings reach the kit's error callback as warnings, instead of
// being dropped. Not part of the kit's interface.

#include <LinearMath/btIDebugDraw.h>

#include <cstdint>

namespace platform::physics {
class RenderBuffer;
}

namespace platform::physics::detail {

class LibraryDrawer final : public btIDebugDraw {
public:
	// Lines go to `buffer` with the library's drawing mode `mode` until
	// stop_drawing; without a buffer nothing is drawn.
	void draw_into(RenderBuffer& buffer, int mode);
	void stop_drawing();
	void set_mode(int mode) { _mode = mode; }

	void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
	void drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int life_time,
	                      const btVector3& color) override;
	void reportErrorWarning(const char* warning) override;
	void draw3dText(const btVector3&, const char*) override {}
	void setDebugMode(int mode) override { _mode = mode; }
	int getDebugMode() const override { return _mode; }

private:
	RenderBuffer* _buffer = nullptr;
	int _mode = DBG_NoDebug;
};

}  // namespace platform::physics::detail
