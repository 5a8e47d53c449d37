#pragma once
// The process-wide limits on what flow graphs may do with Lua: set by the
// scripts (Mod.set_security_options), read by the script node kinds. Main
// thread only.

#include "foundation/collection/id_string.h"

namespace kelvaron::flow_global_options {

constexpr unsigned MAX_CUSTOM_SCRIPT_TABLES = 16;

// False: the nodes that call Lua functions or run Lua text do nothing.
extern bool script_nodes_enabled;
// When the count is not 0, custom script nodes call only into the Lua tables
// named by the first count entries.
extern IdString64 custom_script_tables[MAX_CUSTOM_SCRIPT_TABLES];
extern unsigned num_custom_script_tables;

// Whether a custom script node may call into the table.
bool custom_script_table_allowed(IdString64 table);

}  // namespace kelvaron::flow_global_options
