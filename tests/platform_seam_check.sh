#!/bin/sh
# Keeps the platform layer behind the engine's own console files: no source of
# the engine names a platform header, except the console's code, the physics
# implementation and the game's crypto (tests and benchmarks may drive the
# platform's test hooks, fuzz targets feed the platform's own readers, the
# matching server's program runs the platform's own server), and the
# compiler's dependency records show no source of foundation/, engine/,
# application/, game/ or rozu/ reaching one.
#
# Usage: platform_seam_check.sh <source dir> <build dir> <ninja>
set -eu
src=$1
build=$2
ninja=$3

# The places allowed to see the platform layer, as paths from the source root.
allowed='^(platform|ps4|physx_cct|engine/physics/physx|tests|benchmarks|fuzz|tools/matching_server)/|^game/(rsa_crypt|hash_sha256)\.'

failed=0

named=$(cd "$src" && grep -rlE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/' \
	--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
	--exclude-dir=build --exclude-dir=.git . | sed 's|^\./||' | grep -vE "$allowed" || true)
if [ -n "$named" ]; then
	echo "These files include a platform header:"
	echo "$named"
	failed=1
fi

# Objects of the layers' libraries are CMakeFiles/<library>.dir/<source>.o, or
# CMakeFiles/<library>.dir/groups/<library>/<folder>/group_<n>.cpp.o for a group
# of a folder's sources; a platform header shows up through the platform's
# include root or the source tree.
"$ninja" -C "$build" -t deps | awk -v allowed="$allowed" -v src="$src/platform/" '
	/^[^ \t]/ {
		source = ""
		checked_here = 0
		if (match($1, /^CMakeFiles\/kv_[A-Za-z0-9_]+\.dir\//)) {
			source = substr($1, RLENGTH + 1)
			sub(/\.o:$/, "", source)
			sub(/^groups\/kv_[A-Za-z0-9_]+\//, "", source)
			if (source ~ /^(foundation|engine|application|game|rozu)\// && source !~ allowed) {
				checked_here = 1
				++checked
			}
		}
		next
	}
	checked_here && NF > 0 {
		dep = $1
		if (dep ~ /(^|\/)kv_platform\/platform\// || dep ~ /^(\.\.\/)*platform\// || index(dep, src) == 1) {
			print source " reaches " dep
			++reached
		}
	}
	END {
		if (checked == 0) {
			print "no dependency records of the layers: build first"
			exit 1
		}
		printf "%d objects checked\n", checked
		exit reached > 0
	}' || failed=1

exit $failed
