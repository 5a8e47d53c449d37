#pragma once
// Fills a global constant buffer (the variables that are the same for every
// draw of one view: camera matrices and position, time, back-buffer size and
// numeric render settings) once per view. Matrices are written transposed.

#include "engine/renderer/resources/shader_data.h"
#include "foundation/collection/sort_map.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"

#include <cstdint>

namespace kelvaron {

class RenderCamera;

namespace shader_helper {

class PerViewVariableBinder {
public:
	enum Kind : unsigned {
		CAMERA_WORLD = 0,
		CAMERA_INV_WORLD = 1,
		CAMERA_VIEW = 2,
		CAMERA_INV_VIEW = 3,
		CAMERA_PROJECTION = 4,
		CAMERA_INV_PROJECTION = 5,
		CAMERA_POS = 6,
		CAMERA_UNPROJECTION = 7,
		CAMERA_NEAR_FAR = 8,
		CAMERA_LAST_VIEW_PROJECTION = 9,
		DELTA_TIME = 10,
		TIME = 11,
		SETTING = 12,
		BACK_BUFFER_SIZE = 13,
	};
	enum BinderType : unsigned { BINDER = 0, IMMEDIATE_MATRIX4x4 = 1, IMMEDIATE_INV_MATRIX4x4 = 2 };

	struct BinderInfo {
		BinderInfo() {}
		BinderInfo(unsigned type, ShaderVariable::Class klass) : klass(klass), type(type) {}
		BinderInfo(unsigned type, void* user, ShaderVariable::Class klass) : klass(klass), type(type), user(user) {}

		ShaderVariable::Class klass;  // in the default layout
		unsigned type;
		void* user;  // for SETTING the setting's id
	};

	struct UpdateInput {
		const RenderCamera* camera = nullptr;
		Vector2 back_buffer_size = {0.0f, 0.0f};
		float time = 0.0f;
		float dt = 0.0f;
	};

	struct Context {
		ShaderConstantBuffer* buffer;
		const UpdateInput* input;
		Matrix4x4 camera_world;
		Matrix4x4 camera_view;
		Matrix4x4 camera_projection;
	};

	using BinderFunc = void (*)(Context& c, unsigned offset, void* user);

	struct Binder {
		Binder() {}
		Binder(BinderType type, BinderFunc func, unsigned offset)
		    : offset(offset), type(type), c_offset(0), user(nullptr), func(func)
		{
		}
		Binder(BinderType type, unsigned c_offset, unsigned offset)
		    : offset(offset), type(type), c_offset(c_offset), user(nullptr), func(nullptr)
		{
		}
		Binder(BinderType type, BinderFunc func, unsigned offset, void* user)
		    : offset(offset), type(type), c_offset(0), user(user), func(func)
		{
		}

		unsigned offset;
		BinderType type;
		unsigned c_offset;  // byte offset of the matrix in Context
		void* user;
		BinderFunc func;
	};

	// The thirteen fixed names, and with include_settings every render setting
	// that is a number now: later settings never become variables of it.
	PerViewVariableBinder(Allocator& allocator, bool include_settings);
	PerViewVariableBinder(const PerViewVariableBinder& o) = default;
	PerViewVariableBinder& operator=(const PerViewVariableBinder& o) = default;

	// Binds every variable of the buffer the table knows; others are reported.
	void initialize(const ShaderConstantBufferReflection& cb);
	// Appends the binder of a kind; kinds past BACK_BUFFER_SIZE add nothing.
	void setup_variable(const BinderInfo& info, unsigned offset);
	// One variable per name, in ascending id order, one element each, laid out.
	void default_constant_buffer_reflection(ShaderConstantBufferReflection* cb, unsigned* size) const;
	Context create_context(ShaderConstantBuffer& buffer, const UpdateInput& input) const;
	// Writes every known variable of the buffer for this view.
	void update(ShaderConstantBuffer& buffer, const UpdateInput& input) const;

	unsigned n_binders() const { return _binders.size(); }
	unsigned n_names() const { return _binder_lut.size(); }

	static void set_camera_pos(Context& c, unsigned offset, void* user);
	static void set_camera_near_far(Context& c, unsigned offset, void* user);
	static void set_camera_unprojection(Context& c, unsigned offset, void* user);
	static void set_camera_last_view_projection(Context& c, unsigned offset, void* user);
	static void set_back_buffer_size(Context& c, unsigned offset, void* user);
	static void set_delta_time(Context& c, unsigned offset, void* user);
	static void set_time(Context& c, unsigned offset, void* user);
	static void set_setting(Context& c, unsigned offset, void* user);

private:
	Vector<Binder> _binders;
	SortMap<IdString32, BinderInfo> _binder_lut;
};

}  // namespace shader_helper

}  // namespace kelvaron
