#pragma once
// The object sets of a level resource: named groups of its units, particle
// effects, triggers and sound scape sources, each object in any number of
// them or in none. Read in place from the blob; the results point into it.

#include "foundation/collection/id_string.h"

namespace kelvaron {

struct LevelResource;

namespace object_set {

unsigned num_object_set_names(const LevelResource& level_resource);
// The NUL-terminated name of set i.
const char* object_set_name(const LevelResource& level_resource, unsigned object_set_name_index);

// For each kind: how many sets the object belongs to, and their ids in the
// order stored. An index outside its records is reported.
unsigned num_object_set_names_for_unit(const LevelResource& level_resource, unsigned unit_index);
const IdString32* object_set_names_for_unit(const LevelResource& level_resource, unsigned unit_index);
unsigned num_object_set_names_for_particle_effect(const LevelResource& level_resource, unsigned effect_index);
const IdString32* object_set_names_for_particle_effect(const LevelResource& level_resource, unsigned effect_index);
unsigned num_object_set_names_for_trigger(const LevelResource& level_resource, unsigned trigger_index);
const IdString32* object_set_names_for_trigger(const LevelResource& level_resource, unsigned trigger_index);
// Only for a level with a sound scape section.
unsigned num_object_set_names_for_sound_scape_source(const LevelResource& level_resource,
                                                     unsigned sound_scape_source_index);
const IdString32* object_set_names_for_sound_scape_source(const LevelResource& level_resource,
                                                          unsigned sound_scape_source_index);

bool is_unit_in_object_set(const LevelResource& level_resource, unsigned unit_index,
                           const IdString32& object_set_name);

}  // namespace object_set

}  // namespace kelvaron
