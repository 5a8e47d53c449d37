#pragma once
// The 32-bit values that open every engine object scripts hold as a light
// userdata, so a script value can be checked before it is used.

namespace kelvaron::script_handles {
// Declared in script_handles.h, which names these markers.
void gone(const void* p, unsigned marker);
}  // namespace kelvaron::script_handles

namespace kelvaron::script_type_markers {

constexpr unsigned VECTOR3_MARKER = 0x02B4DAB5u;
constexpr unsigned VECTOR3_STALE_MARKER = 0x02B4DAB6u;
constexpr unsigned QUATERNION_MARKER = 0x3743AF16u;
constexpr unsigned QUATERNION_STALE_MARKER = 0x3743AF17u;
constexpr unsigned MATRIX_MARKER = 0x7FD2E074u;
constexpr unsigned MATRIX_STALE_MARKER = 0x7FD2E075u;
constexpr unsigned ACTOR_MARKER = 0x1CC84619u;
constexpr unsigned VEHICLE_MARKER = 0x1CC8461Au;
constexpr unsigned MOVER_MARKER = 0xC0FE81E1u;
constexpr unsigned CAMERA_MARKER = 0x967D35E4u;
constexpr unsigned GUI_MARKER = 0x45324383u;
constexpr unsigned LINEOBJECT_MARKER = 0x63053930u;
constexpr unsigned VIEWPORT_MARKER = 0x8D6F3510u;
constexpr unsigned LIGHT_MARKER = 0x9914A0CEu;
constexpr unsigned MESH_OBJECT_MARKER = 0x167E7974u;
constexpr unsigned LEVEL_MARKER = 0xA0DB49BAu;
constexpr unsigned MATERIAL_MARKER = 0xD92A8333u;
constexpr unsigned SHADING_ENVIRONMENT_MARKER = 0x8E15F1DBu;
constexpr unsigned ANIMATION_CURVES_RESOURCE_MARKER = 0x399D3DD3u;
constexpr unsigned VECTOR_FIELD_MARKER = 0x8A933B4Eu;
constexpr unsigned MESH_BUILDER_MARKER = 0xEE372A79u;
constexpr unsigned NAVIGATION_MESH_MARKER = 0x4760754Eu;
constexpr unsigned LOCALIZER_RESOURCE_MARKER = 0x3E85F3AEu;
constexpr unsigned TERRAIN_OBJECT_MARKER = 0x7E55A1C3u;
constexpr unsigned LOD_OBJECT_MARKER = 0x10D0B1ECu;
// A LOD object's bounds as scripts hold them (LODBoundingVolume).
constexpr unsigned BOUNDING_VOLUME_MARKER = 0xB0D5B0C5u;
// Units never reach scripts as pointers; the marker lets a push refuse them.
constexpr unsigned UNIT_MARKER = 0x19C562A3u;

// Clears the marker of an object that goes, so that a script's stale pointer
// to it fails the check, and ends the handle scripts hold for it (the marker
// opens the object, so its address is the object's). The store is volatile: a
// destructor's store to its own object is dead to an optimising compiler,
// which may drop it.
template <class T>
inline void clear(T& marker)
{
	if (const unsigned m = static_cast<unsigned>(marker))
		script_handles::gone(&marker, m);
	static_cast<volatile T&>(marker) = 0;
}

}  // namespace kelvaron::script_type_markers
