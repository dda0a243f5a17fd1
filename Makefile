# The README's two commands: `make run` and `make test`. Everything else is a step of theirs.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
FUZZ_SECONDS ?= 10

.PHONY: all deps configure build test fuzz bench demo run clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz

# Short libFuzzer runs of every fuzz target, when clang is on the machine. A
# target's seed inputs, when it has any, are in tests/*/corpus/<target name>.
fuzz: deps
	@if command -v clang++ >/dev/null 2>&1; then \
	  set -e; \
	  [ -f $(FUZZ_BUILD)/CMakeCache.txt ] || cmake -S . -B $(FUZZ_BUILD) -G "$(GENERATOR)" \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug; \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers; \
	  for f in $$(find $(FUZZ_BUILD) -type f -name 'fuzz_*' -perm -u+x | sort); do \
	    echo "fuzz: $$f ($(FUZZ_SECONDS) s)"; \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$(basename $$f); \
	    seeds=$$(ls -d tests/*/corpus/$$(basename $$f) 2>/dev/null || true); \
	    $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 $(FUZZ_BUILD)/corpus/$$(basename $$f) $$seeds 2>$(FUZZ_BUILD)/$$(basename $$f).log \
	      || { tail -50 $(FUZZ_BUILD)/$$(basename $$f).log; exit 1; }; \
	    grep -E '(INITED|DONE) +cov' $(FUZZ_BUILD)/$$(basename $$f).log | sed -E 's/^#[0-9]+[[:space:]]+/  /; s/ ft:.*//'; \
	  done; \
	else echo "fuzz: clang is not installed, fuzz targets skipped"; fi

bench: build
	@for b in $$(find $(BUILD)/bench -type f -name 'bench_*' -perm -u+x | sort); do \
	  echo "== $$b"; $$b || exit 1; \
	done

# The demo data folder, made by the fixture builder.
demo: build
	@if [ -x $(BUILD)/src/tools/make_demo ]; then \
	  $(BUILD)/src/tools/make_demo $(BUILD)/demo; \
	else echo "demo: the fixture builder is not built yet"; fi

run: demo
	@if [ -x $(BUILD)/src/app/Harvel ]; then \
	  cd $(BUILD)/demo && exec ../src/app/Harvel; \
	elif [ -x $(BUILD)/src/tablorn/Tablorn ]; then \
	  cd $(BUILD)/demo && exec ../src/tablorn/Tablorn; \
	else echo "run: no program is built yet; 'make test' runs what exists"; fi

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
