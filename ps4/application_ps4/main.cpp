/*
 * Passes the process arguments to program_main and returns its result.
 */
#include "ps4/application_ps4/entry.h"

int main(int argc, const char** argv) { return program_main(argc, argv); }
