#include "platform/physics/library_drawer.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/render_buffer.h"

#include <cmath>
#include <cstring>

namespace platform::physics::detail {

namespace library_drawer_internal {

// The library draws in colours of three floats; ours are ARGB words.
uint32_t argb(const btVector3& c)
{
	auto channel = [](btScalar v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f)); };
	return 0xFF000000u | channel(c.x()) << 16 | channel(c.y()) << 8 | channel(c.z());
}

// When a body's bounds overflow, the library says so once per process in
// several lines, the first naming the fault and the rest asking its own
// authors' users to write to them: the first becomes one line of ours, the
// rest say nothing to a player of this game.
const char* const OVERFLOW_LINE = "Overflow in AABB, object removed from simulation";
const char* const OVERFLOW_TRAILER[] = {
    "If you can reproduce this, please email bugs@continuousphysics.com",
    "Please include above information, your Platform, version of OS.",
    "Thanks.",
};

bool is_text(const char* line, size_t n, const char* text) { return strlen(text) == n && memcmp(line, text, n) == 0; }

bool overflow_trailer(const char* line, size_t n)
{
	for (const char* t : OVERFLOW_TRAILER)
		if (is_text(line, n, t))
			return true;
	return false;
}

}  // namespace library_drawer_internal

void LibraryDrawer::draw_into(RenderBuffer& buffer, int mode)
{
	_buffer = &buffer;
	_mode = mode;
}

void LibraryDrawer::stop_drawing()
{
	_buffer = nullptr;
	_mode = DBG_NoDebug;
}

void LibraryDrawer::drawLine(const btVector3& from, const btVector3& to, const btVector3& color)
{
	if (_buffer)
		_buffer->add_line(kit(from), kit(to), library_drawer_internal::argb(color));
}

void LibraryDrawer::drawContactPoint(const btVector3& point, const btVector3&, btScalar, int, const btVector3& color)
{
	if (_buffer)
		_buffer->add_point(kit(point), library_drawer_internal::argb(color));
}

// The library ends some of its lines with a line break; the report has none.
void LibraryDrawer::reportErrorWarning(const char* warning)
{
	if (!warning)
		return;
	size_t n = strlen(warning);
	while (n > 0 && (warning[n - 1] == '\n' || warning[n - 1] == '\r'))
		--n;
	using namespace library_drawer_internal;
	if (n == 0 || overflow_trailer(warning, n))
		return;
	if (is_text(warning, n, OVERFLOW_LINE))
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING,
		                  "rigid-body library: Overflow in AABB: a body moved beyond what the library can place and "
		                  "left the simulation (the library says this once per process)");
	else
		KV_PHYSICS_REPORT(ErrorCode::DEBUG_WARNING, "rigid-body library: %.*s", int(n), warning);
}

}  // namespace platform::physics::detail
