// Builds a game's source directory into loose compiled data and bundles.
// Usage: kv_datagen <source dir> <loose data dir> <bundle dir>
// Loose data is rebuilt in place: a running program picks the changes up with
// the console command "refresh".

#include "tools/datagen/game_data.h"

#include <cstdio>

int main(int argc, char** argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: %s <source dir> <loose data dir> <bundle dir>\n", argv[0]);
		return 2;
	}
	std::string error;
	datagen::LooseUpdate update;
	if (!datagen::build_game_data_from_directory(argv[1], argv[2], argv[3], error, &update)) {
		fprintf(stderr, "kv_datagen: %s\n", error.c_str());
		return 1;
	}
	if (argv[2][0] && !update.changed.empty()) {
		printf("kv_datagen: %s at refresh version %u, changed:", argv[2], update.refresh_version);
		for (const std::string& file : update.changed)
			printf(" %s", file.c_str());
		printf("\n");
	}
	return 0;
}
