/*
 * Describes the binary layout of operator records in three constant tables, one each for
 * initializers, simulators and vertex writers. An entry starts with the record's size in bytes and
 * ends with a list of fields, each given by its byte offset, what it refers to and a further
 * number. Entries carry no id, so their position ties them to a kind, and inserting or reordering
 * one shifts the rest. Offsets count from the start of the kind's own record: set_vector has its
 * channel at 0 and 12 more bytes, 16 in all. A wrong size would misplace every record read after
 * it.
 */
#include "application/particle/operator_records.h"

namespace kelvaron {
namespace particle_operator_records {

// Fields of kinds whose operators are not part of the engine yet are left
// out: their records are only stepped over.
const Kind initializer_kinds[NUM_INITIALIZER_KINDS] = {
    {8, 0, {{0, BYTES_CHANNEL, 4}}},                        // zero
    {12, 0, {{0, FLOAT_CHANNEL, 0}}},                       // random_float
    {32, 0, {{0, VECTOR_CHANNEL, 0}}},  // velocity_cone
    {12, 0, {{0, VECTOR_CHANNEL, 0}}},  // position_sphere
    {28, 0, {{0, VECTOR_CHANNEL, 0}}},  // position_box
    {12, 0, {{0, FLOAT_CHANNEL, 0}}},                       // random_int
    {4, 0, {{0, VECTOR_CHANNEL, 0}}},                       // zero_velocity
    {12, 0, {{0, BYTES_CHANNEL, 8}, {4, BYTES_CHANNEL, 8}}},  // copy
    {28, 0, {{0, VECTOR_CHANNEL, 0}}},  // velocity_box
    {32, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // normal_box
    {28, 0, {{0, VECTOR_CHANNEL, 0}}},  // tangent_box
    {40, 0, {{0, VECTOR_CHANNEL, 0}, {28, OPTIONAL_VARIABLE, 0}, {32, OPTIONAL_VARIABLE, 0}, {36, OPTIONAL_VARIABLE, 0}}},  // position_cylinder
    {32, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // velocity_cylinder
    {24, 0, {{0, VECTOR_CHANNEL, 0}}},  // position_mesh
    {40, 0, {{0, VECTOR_CHANNEL, 0}}},  // position_mesh_skinned
    {8, 0, {{0, FLOAT_CHANNEL, 0}}},                        // set_float
    {16, 0, {{0, VECTOR_CHANNEL, 0}}},                      // set_vector
    {72, 0, {}},                                            // vector_language_program
};

// Each listed field lies inside its record: rate_emitter's cloud at 88 takes the last 4 of 92
// bytes, and position_integrate_scaled's optional variable at 100 the last 4 of 104. Bytes not
// listed, such as 16 to 99 of the latter, are simply not described, so a gap is no error. The
// OPTIONAL forms mark references that a record may leave unset, as with three of local_space's
// four channels. Too many entries for the array's count fail to compile, but too few compile
// silently and leave zero-filled kinds at the end, so the count and the list must change together.
const Kind simulator_kinds[NUM_SIMULATOR_KINDS] = {
    {8, 0, {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}}},  // lifetime_age
    {8, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // position_integrate
    {104,
     0,
     {{0, VECTOR_CHANNEL, 0},
      {4, VECTOR_CHANNEL, 0},
      {8, FLOAT_CHANNEL, 0},
      {12, FLOAT_CHANNEL, 0},
      {100, OPTIONAL_VARIABLE, 0}}},  // position_integrate_scaled
    {16, 0, {{0, VECTOR_CHANNEL, 0}}},  // velocity_accelerate
    {28, 0, {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {8, FLOAT_CHANNEL, 0}}},  // advance_frame
    {96,
     0,
     {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {8, FLOAT_CHANNEL, 0}, {12, FLOAT_CHANNEL, 0}}},  // integrate_float_scaled
    {20, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // plane_collision
    {24, 0, {{0, VECTOR_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {12, CLOUD, 0}, {16, VECTOR_CHANNEL, 0}}},  // rate_spawn
    {24, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}, {12, CLOUD, 0}, {16, VECTOR_CHANNEL, 0}}},  // trail_spawn
    {144, 8, {{0, VECTOR_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {8, FLOAT_CHANNEL, 0}}},  // wind
    {28, 0, {{0, VECTOR_CHANNEL, 0}}},  // warp_box
    {92, 12, {{88, CLOUD, 0}}},  // rate_emitter
    {84, 8, {{80, CLOUD, 0}}},   // burst_emitter
    {36,
     GRID_POINTER_SIZE,
     {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}, {8, FLOAT_CHANNEL, 0}}},  // grid_collision, and its heights
    {28, 0, {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {8, VECTOR_CHANNEL, 0}}},  // fast_forward_static
    {8, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // debug_draw
    {16,
     68,
     {{0, VECTOR_CHANNEL, 0},
      {4, OPTIONAL_VECTOR_CHANNEL, 0},
      {8, OPTIONAL_VECTOR_CHANNEL, 0},
      {12, OPTIONAL_VECTOR_CHANNEL, 0}}},  // local_space
    {20,
     0,
     {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}, {8, FLOAT_CHANNEL, 0}, {12, VARIABLE, 0}, {16, VARIABLE, 0}}},  // ray
    {12, 0, {{0, FLOAT_CHANNEL, 0}, {4, VARIABLE, 0}, {8, COMPONENT, 0}}},  // copy_variable_to_float
    {8, 0, {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}}},  // scale_float
    {108,
     0,
     {{0, VECTOR_CHANNEL, 0},
      {4, VECTOR_CHANNEL, 0},
      {8, FLOAT_CHANNEL, 0},
      {12, FLOAT_CHANNEL, 0},
      {16, FLOAT_CHANNEL, 0},
      {20, FLOAT_CHANNEL, 0}}},  // spiral
    {20, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}, {8, VECTOR_CHANNEL, 0}, {12, FLOAT_CHANNEL, 0}}},  // query_collision
    {36,
     0,
     {{0, VECTOR_CHANNEL, 0},
      {4, VECTOR_CHANNEL, 0},
      {8, VECTOR_CHANNEL, 0},
      {12, FLOAT_CHANNEL, 0},
      {16, FLOAT_CHANNEL_IF_ROTATION_2D, 24},
      {20, FLOAT_CHANNEL, 0}}},  // collision_resolution
    {8, 0, {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}}},  // integrate_float
    {12, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // query_vector_field
    {20, 0, {{0, VECTOR_CHANNEL, 0}, {4, VECTOR_CHANNEL, 0}}},  // air_resistance
    {72, 0, {}},  // vector_language_program
};

// The HDR colour's alpha is all that distance_fade and opacity_kill touch of it.
const Kind vertex_writer_kinds[NUM_VERTEX_WRITER_KINDS] = {
    {8, 0, {{0, VECTOR_CHANNEL, 0}, {4, RECORD_FIELD, 12}}},  // copy_vector3
    {12, 0, {{4, RECORD_FLOAT_AT, 8}}},                       // write_float
    {8, 0, {{4, RECORD_FIELD, 4}}},                           // write_int
    {104,
     0,
     {{0, FLOAT_CHANNEL, 0},
      {4, FLOAT_CHANNEL_UNLESS, 96},
      {8, FLOAT_CHANNEL_UNLESS, 96},
      {12, RECORD_FIELD, 8}}},  // size
    {260,
     0,
     {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {248, RECORD_FIELD, 4}, {256, FLOAT_CHANNEL_IF, 252}}},  // color
    {12, 0, {{0, FLOAT_CHANNEL, 0}, {4, RECORD_FLOAT_AT, 8}}},  // copy_float
    {8, 0, {{0, VECTOR_CHANNEL, 0}, {4, RECORD_FIELD, 4}}},     // rotate_by_velocity
    {8, 0, {{0, FLOAT_CHANNEL, 0}, {4, RECORD_FIELD, 4}}},      // copy_float_and_floor
    {28, 0, {{0, VECTOR_CHANNEL, 0}, {4, OPTIONAL_RECORD_FIELD, 4}, {8, OPTIONAL_RECORD_FIELD, 4}}},  // distance_fade
    {8, 0, {{0, OPTIONAL_RECORD_FIELD, 4}, {4, OPTIONAL_RECORD_FIELD, 4}}},                          // opacity_kill
    {24, 0, {{0, VECTOR_CHANNEL, 0}, {4, RECORD_FIELD, 8}}},  // stretch_by_velocity
    {24,
     0,
     {{0, VECTOR_CHANNEL, 0},
      {4, RECORD_FIELD, 12},
      {8, RECORD_FIELD, 12},
      {16, STORAGE_FIELD, 12},
      {20, STORAGE_FIELD, 12}}},                              // rotation_face_velocity
    {8, 0, {{0, VECTOR_CHANNEL, 0}, {4, RECORD_FIELD, 12}}},  // rotation_align_to_velocity
    {12, 0, {{0, RECORD_FIELD, 8}, {4, RECORD_FIELD, 8}}},    // uv_tile
    {260,
     0,
     {{0, FLOAT_CHANNEL, 0}, {4, FLOAT_CHANNEL, 0}, {248, RECORD_FIELD, 16}, {256, FLOAT_CHANNEL_IF, 252}}},  // hdr_color
    {24, 0, {{0, RECORD_FIELD, 4}, {4, RECORD_FIELD, 12}, {8, RECORD_FIELD, 12}}},  // rotation_3d_from_2d
};

}  // namespace particle_operator_records
}  // namespace kelvaron
