#pragma once
// The main-thread material through which game code, scripts and tools set a
// material's shader, textures, pass flags and constant values. Once the world
// has made its render-side half (a RenderMaterial) every change travels there
// as a state package; constant values are never kept on this side.

#include "engine/renderer/render_object.h"
#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

#include <cstdint>

namespace kelvaron {

class ResourceManager;
struct MaterialTemplate;
struct Texture;

class Material : public RenderStateObject {
public:
	enum : unsigned { MATERIAL_MARKER = 0xD92A8333u };
	// Whether the render side binds the shader when it is made or waits for
	// its owner to give a condition environment.
	enum ShaderInit : unsigned { INIT_IMMEDIATE = 0, INIT_DEFER = 1 };
	using Flags = uint64_t;

	struct TextureChannel {
		IdString32 channel;
		const Texture* texture;
	};

	// Package types of material state packages.
	enum PackageType : unsigned {
		SET_TEXTURE_PACKAGE = 0,
		SET_SHADER_PACKAGE = 1,
		SET_SHADER_PASS_FLAGS_PACKAGE = 2,
		SET_SCALAR_PACKAGE = 3,
		SET_COMPONENT_PACKAGE = 4,
		SET_VECTOR2_PACKAGE = 5,
		SET_VECTOR3_PACKAGE = 6,
		SET_VECTOR4_PACKAGE = 7,
		SET_MATRIX4X4_PACKAGE = 8,
		RELOAD_PACKAGE = 9,
	};

	struct SetTexturePackage {
		RenderStatePackageHeader header;
		IdString32 channel;
		unsigned resource_handle;  // 0xFFFFFFFF for no texture
	};
	struct SetShaderPackage {
		RenderStatePackageHeader header;
		IdString32 shader;
	};
	struct SetShaderPassFlagsPackage {
		RenderStatePackageHeader header;
		Flags flags;
	};
	struct SetScalarPackage {
		RenderStatePackageHeader header;
		IdString32 variable;
		float value;
	};
	struct SetComponentPackage {
		RenderStatePackageHeader header;
		IdString32 variable;
		unsigned component;
		float value;
	};
	struct SetVector2Package {
		RenderStatePackageHeader header;
		IdString32 variable;
		Vector2 value;
	};
	struct SetVector3Package {
		RenderStatePackageHeader header;
		IdString32 variable;
		Vector3 value;
	};
	struct SetVector4Package {
		RenderStatePackageHeader header;
		IdString32 variable;
		Vector4 value;
	};
	struct SetMatrix4x4Package {
		RenderStatePackageHeader header;
		IdString32 variable;
		Matrix4x4 value;
	};
	struct ReloadPackage {
		RenderStatePackageHeader header;
		MaterialTemplate* material_template;  // the new template's address
	};

	// Empty: no template or textures, shader 0, INIT_IMMEDIATE, not reflected.
	explicit Material(Allocator& a);
	// A clone for one instance: same template, shader, name, flags and a copy of
	// the channels on `a`; not reflected.
	Material(Allocator& a, const Material& other, ShaderInit mode = INIT_IMMEDIATE);
	~Material();
	// Copies everything, the reflection state included.
	Material& operator=(const Material& o);

	// Names the material, points it at the template, takes the template's
	// texture channels (resolved by name) in place of its own and its shader.
	void initialize(IdString32 name, MaterialTemplate& t, ResourceManager& rm);
	// initialize again with a new template; a reflected material sends a
	// RELOAD package (creation stream) and then the new textures.
	void reload(MaterialTemplate& t, ResourceManager& rm);

	void set_texture(IdString32 channel, const Texture* texture);
	void set_shader(IdString32 shader);
	// Sent only when reflected; nothing is kept here.
	void set_scalar(IdString32 variable, float value);
	void set_component(IdString32 variable, unsigned component, float value);
	void set_vector2(IdString32 variable, const Vector2& value);
	void set_vector3(IdString32 variable, const Vector3& value);
	void set_vector4(IdString32 variable, const Vector4& value);
	void set_matrix4x4(IdString32 variable, const Matrix4x4& value);
	// Only with a reflection interface and only when the flags differ.
	void set_shader_pass_flags(const Flags& flags);

	IdString32 name() const { return _name; }
	IdString32 shader() const { return _shader; }
	ShaderInit shader_init_mode() const { return _shader_init_mode; }
	const Flags& shader_pass_flags() const { return _shader_pass_flags; }
	const Array<TextureChannel>& textures() const { return _textures; }
	Array<TextureChannel>& textures() { return _textures; }
	// The template must exist (has_material_template).
	MaterialTemplate& material_template() const { return *_material_template; }
	bool has_material_template() const { return _material_template != nullptr; }
	// Forgets the template, which is going away with its manager.
	void drop_material_template() { _material_template = nullptr; }
	bool reflected() const { return sri != nullptr && render_handle != NOT_INITIALIZED; }

	Material(const Material&) = delete;

private:
	template <class P>
	P* alloc_package(PackageType type);
	// A reflected material sends the variable's new value to its render-side half.
	template <class P, class Value>
	void send_variable(PackageType type, IdString32 variable, const Value& value);

	MaterialTemplate* _material_template;
	Array<TextureChannel> _textures;
	IdString32 _shader;
	ShaderInit _shader_init_mode;
	IdString32 _name;
	Flags _shader_pass_flags;
};

}  // namespace kelvaron
