# The one interface a newcomer needs: make run, make test, make bench, make fuzz.
JOBS ?= $(shell nproc)
# Many tests wait rather than compute (on loopback sockets, on a program they
# started, on the crash report's wait for a tool): twice as many test processes
# as cores keep the cores busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
FUZZ_SECONDS ?= 20
FUZZ_INPUT_SECONDS ?= 10
PROGRAM_ARGS ?=

.PHONY: all deps run data test test-tsan-all bench fuzz configure-% build-% clean

all: test

deps:
	@scripts/install-deps

configure-%:
	@cmake --preset $* >/dev/null

build-%: configure-%
	@cmake --build --preset $* -j $(JOBS)

# The sample game (samples/boot), built into loose data next to the program,
# drawn headless with Vulkan; its last frame goes to build/development/frames.
run: deps build-development
	build/development/Tarnvel2_dev -data-dir build/development/samples/boot/loose -bundle-dir "" -vulkan -png build/development/frames -wav build/development/sound $(PROGRAM_ARGS)

# The sample's data again, in place: a running program takes the changes with
# the console command "refresh".
data: configure-development
	@cmake --build --preset development --target sample_data

test: deps build-debug build-development build-tsan
	ctest --preset debug -j $(TEST_JOBS)
	ctest --preset development -j $(TEST_JOBS)
	ctest --preset tsan -j $(TEST_JOBS)

# Every test, not only the threaded suites, under ThreadSanitizer, in a build
# tree of its own; not part of make test. Every process the tests start (death
# tests' children, the program of the end-to-end tests) writes its sanitizer
# reports to build/tsan-all/reports/, so that a report from a process whose
# output a test swallows still fails the run. The suppressions file holds the
# reports the engine accepts, each with its reason.
TSAN_REPORTS = build/tsan-all/reports
TSAN_SUPPRESSIONS = tests/tsan_suppressions.txt
test-tsan-all: deps
	@cmake --preset tsan -B build/tsan-all -DKV_THREADED_TESTS_ONLY=OFF >/dev/null
	@cmake --build build/tsan-all -j $(JOBS)
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	@TSAN_OPTIONS="$$TSAN_OPTIONS log_path=$(CURDIR)/$(TSAN_REPORTS)/report suppressions=$(CURDIR)/$(TSAN_SUPPRESSIONS)" \
	  ctest --test-dir build/tsan-all -j $(JOBS) --output-on-failure; status=$$?; \
	if [ -n "$$(ls $(TSAN_REPORTS))" ]; then \
	  cat $(TSAN_REPORTS)/*; echo "ThreadSanitizer reports in $(TSAN_REPORTS):"; ls $(TSAN_REPORTS); exit 1; \
	fi; exit $$status

# The benchmarks are built by the development configuration (make test builds
# them too, without running them). Every benchmark runs, even after one fails;
# the failures are listed at the end.
bench: deps configure-development
	@cmake --build --preset bench -j $(JOBS)
	@failed=""; for b in build/development/benchmarks/*_benchmark; do \
	  [ -x "$$b" ] || continue; \
	  echo "== $$b"; $$b --benchmark_counters_tabular=true || failed="$$failed $$(basename $$b)"; done; \
	if [ -n "$$failed" ]; then echo "Benchmarks that failed:$$failed"; exit 1; fi

# Every target runs, each input under a short time-out; findings are listed at the end.
fuzz: deps build-fuzz
	@scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_INPUT_SECONDS)

clean:
	rm -rf build
