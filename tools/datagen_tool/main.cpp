// Builds a game's source directory into loose compiled data and bundles.
// Usage: kv_datagen <source dir> <loose data dir> <bundle dir>

#include "tools/datagen/game_data.h"

#include <cstdio>

int main(int argc, char** argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: %s <source dir> <loose data dir> <bundle dir>\n", argv[0]);
		return 2;
	}
	std::string error;
	if (!datagen::build_game_data_from_directory(argv[1], argv[2], argv[3], error)) {
		fprintf(stderr, "kv_datagen: %s\n", error.c_str());
		return 1;
	}
	return 0;
}
