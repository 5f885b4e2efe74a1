# Getting started: `make run` builds nullrich and runs it on the bundled
# example; `make test` builds and runs every test.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/four_samples.txt
RESULTS ?= results.txt

.PHONY: all deps build run test test-sanitize bench fuzz fuzz-smoke format clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Answers the two prompts: the data file, then the results file.
run: build
	printf '%s\n%s\n' $(EXAMPLE) $(RESULTS) | $(BUILD)/nullrich
	@echo
	@echo "--- $(RESULTS): $$(wc -l < $(RESULTS)) lines; the first three:"
	@head -3 $(RESULTS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNULLRICH_SANITIZE=ON -DNULLRICH_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/nullrich_bench --benchmark_counters_tabular=true

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = interactive_reader batch_reader

# Each target runs FUZZ_SECONDS from the committed seeds; what it learns
# goes to $(FUZZ_BUILD)/corpus, never into the repository.
fuzz: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNULLRICH_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for target in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$target; \
		log=$(FUZZ_BUILD)/fuzz_$$target.log; \
		echo "fuzz_$$target: $(FUZZ_SECONDS) s"; \
		UBSAN_OPTIONS=halt_on_error=1 $(FUZZ_BUILD)/tests/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) \
			-max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
			$(FUZZ_BUILD)/corpus/$$target tests/fuzz/corpus/$${target%_reader} > $$log 2>&1; \
		status=$$?; \
		grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+ +DONE" $$log; \
		if [ $$status -ne 0 ]; then tail -40 $$log; exit 1; fi; \
	done

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=20

format:
	clang-format -i src/*.cpp src/*.h tests/*.cpp tests/*.h tests/fuzz/*.cpp tests/fuzz/*.h bench/*.cpp bench/*.h

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
