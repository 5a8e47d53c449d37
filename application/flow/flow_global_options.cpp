/*
 * Defines the limits with open defaults: script nodes on, and a count of 0 that allows every
 * table.
 */
#include "application/flow/flow_global_options.h"

namespace kelvaron::flow_global_options {

bool script_nodes_enabled = true;
IdString64 custom_script_tables[MAX_CUSTOM_SCRIPT_TABLES];
unsigned num_custom_script_tables = 0;

bool custom_script_table_allowed(IdString64 table)
{
	if (num_custom_script_tables == 0)
		return true;
	// The array size bounds the loop too, whatever the count says.
	for (unsigned i = 0; i < num_custom_script_tables && i < MAX_CUSTOM_SCRIPT_TABLES; ++i) {
		if (custom_script_tables[i] == table)
			return true;
	}
	return false;
}

}  // namespace kelvaron::flow_global_options
