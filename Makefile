# Getting started: `make run` builds nullrich and nullrich-batch and runs
# nullrich on the bundled example; `make test` builds and runs every test.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= examples/four_samples.txt
RESULTS ?= results.txt
# Extra cmake settings for every build, e.g. -DNULLRICH_WERROR=ON.
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build run test test-sanitize bench fuzz fuzz-smoke differential-search format format-check clean

all: build

# Looks for the tools and headers, and installs only what is missing.
deps:
	@scripts/install-deps

# The tests are asked for, whatever an earlier configuration of $(BUILD) said.
configure: deps
	@cmake -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build "$(BUILD)" -j $(JOBS)

# Answers the two prompts: the data file, then the results file.
run: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target nullrich nullrich-batch
	printf '%s\n%s\n' "$(EXAMPLE)" "$(RESULTS)" | "$(BUILD)/nullrich"
	@echo
	@echo "--- $(RESULTS): $$(wc -l < "$(RESULTS)") lines; the first three:"
	@head -3 "$(RESULTS)"

# ctest shows a skipped test without its reason; the reasons follow the run.
define run_ctest
	cd "$(1)" && $(2) ctest --output-on-failure -j $(JOBS); status=$$?; \
	awk '/^[0-9]+\/[0-9]+ Test: / { name = $$3 } \
	     skipped { print "skipped " name ": " $$0; skipped = 0 } \
	     /: Skipped$$/ { skipped = 1 } \
	     /: skipped: / { print "skipped " name ": " $$0 }' Testing/Temporary/LastTest.log; \
	exit $$status
endef

test: build
	@$(call run_ctest,$(BUILD),)

SANITIZER_OPTIONS = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp

test-sanitize: deps
	@cmake -S . -B "$(SANITIZE_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNULLRICH_SANITIZE=ON -DNULLRICH_BENCH=OFF -DBUILD_TESTING=ON \
		$(CMAKE_FLAGS) >/dev/null
	@cmake --build "$(SANITIZE_BUILD)" -j $(JOBS)
	@$(call run_ctest,$(SANITIZE_BUILD),$(SANITIZER_OPTIONS))

bench: build
	"$(BUILD)/bench/nullrich_bench" --benchmark_counters_tabular=true

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = interactive_reader batch_reader community_table biom_reader

# Each target runs FUZZ_SECONDS from the committed seeds (corpus/NAME, where
# NAME is the target less any _reader) with the dictionary NAME.dict; what
# it learns goes to $(FUZZ_BUILD)/corpus, never into the repository.
fuzz: deps
	@CXX=clang++ cmake -S . -B "$(FUZZ_BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNULLRICH_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build "$(FUZZ_BUILD)" -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
		name=$${target%_reader}; \
		mkdir -p "$(FUZZ_BUILD)/corpus/$$target"; \
		log="$(FUZZ_BUILD)/fuzz_$$target.log"; \
		echo "fuzz_$$target: $(FUZZ_SECONDS) s"; \
		UBSAN_OPTIONS=halt_on_error=1 "$(FUZZ_BUILD)/tests/fuzz/fuzz_$$target" -max_total_time=$(FUZZ_SECONDS) \
			-max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 -dict="tests/fuzz/$$name.dict" \
			"$(FUZZ_BUILD)/corpus/$$target" "tests/fuzz/corpus/$$name" > "$$log" 2>&1; \
		status=$$?; \
		grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+ +DONE" "$$log"; \
		if [ $$status -ne 0 ]; then tail -40 "$$log"; exit 1; fi; \
	done

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20
	$(MAKE) differential-search DIFFERENTIAL_ITERATIONS=400 REFERENCE_ROUNDS=6 CONTOUR_CHECK_COLUMNS=2

# The exact method against exact rationals and simulation on random tables
# of every regime; `make test` runs a few dozen of them. Then the contour
# integral on large columns against the stages forced on them, the cheapest
# CONTOUR_CHECK_COLUMNS columns of each shape (`make test` checks 1, without
# the census at 10^5 reads, whose columns take about 30 s each), and the
# missing side against the stages near saturation. Then
# nullrich-batch's report and distribution file, every value, against exact
# rationals in Python (`make test` runs 2 rounds).
DIFFERENTIAL_ITERATIONS ?= 3000
REFERENCE_ROUNDS ?= 20
CONTOUR_CHECK_COLUMNS ?= 4
differential-search: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target test_exact_accuracy test_contour_check nullrich-batch
	NULLRICH_DIFFERENTIAL_ITERATIONS=$(DIFFERENTIAL_ITERATIONS) "$(BUILD)/tests/test_exact_accuracy" \
		--gtest_filter='DifferentialSearch.*'
	NULLRICH_CONTOUR_CHECK_COLUMNS=$(CONTOUR_CHECK_COLUMNS) "$(BUILD)/tests/test_contour_check"
	python3 tests/exact_reference.py "$(BUILD)/nullrich-batch" "$(BUILD)/exact-reference-long" $(REFERENCE_ROUNDS)

# The R package: r/ plus the library sources it compiles, staged under
# $(BUILD)/r (never in r/), then an installable tarball $(BUILD)/r/nullrich_*.tar.gz.
.PHONY: r-package r-test
r-package: deps
	@r/stage.sh "$(BUILD)/r"
	cd "$(BUILD)/r" && R CMD build --no-manual nullrich

# The package's tests, installed in a library of their own; they compare
# with $(BUILD)/nullrich-batch when it is built (`make test` runs them too).
r-test: deps
	NULLRICH_BATCH_EXE="$(CURDIR)/$(BUILD)/nullrich-batch" NULLRICH_SOURCE_DIR="$(CURDIR)" r/run-tests.sh "$(BUILD)/r-test"

FORMAT_FILES = $(wildcard include/nullrich/*.h src/*.cpp src/*.h src/*/*.cpp src/*/*.h src/programs/*/*.cpp src/programs/*/*.h tests/*.cpp tests/*.h tests/fuzz/*.cpp tests/fuzz/*.h \
	bench/*.cpp bench/*.h examples/embed/*.cpp)

format:
	clang-format -i $(FORMAT_FILES)

format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf "$(BUILD)" "$(SANITIZE_BUILD)" "$(FUZZ_BUILD)"
