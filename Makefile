# Entry points: `make demo` and `make check`. CMake does the real work in build/.
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests mostly wait on playback in real time, so more of them than cores run at once.
TEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build check demo bench soak clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Without GoogleTest the build has no tests: say what to install instead of passing empty-handed.
# A configure run first looks again, in case it has been installed meanwhile.
check: build
	@if [ -f $(BUILD)/tests-not-built.txt ]; then \
	  cmake -S . -B $(BUILD) >/dev/null && cmake --build $(BUILD) -j $(JOBS); fi
	@if [ -f $(BUILD)/tests-not-built.txt ]; then cat $(BUILD)/tests-not-built.txt >&2; exit 1; fi
	cd $(BUILD) && ctest -j $(TEST_JOBS) --output-on-failure --timeout 300

demo: build
	$(BUILD)/bin/rheo demo --svg $(BUILD)/demo.svg

# Every benchmark, printed as one table (figure, yardstick of the same run, ratio). Release build.
bench: build
	sh bench/table.sh $(BUILD)/bin

# Opt-in long run: a looping record on a virtual simulator, SOAK_MINUTES long (SOAK_ARGS: more
# options of build/bin/rheo-soak, e.g. --source builtin:MA1_001 --work DIR).
SOAK_MINUTES ?= 30
soak: build
	$(BUILD)/bin/rheo-soak --minutes $(SOAK_MINUTES) $(SOAK_ARGS)

clean:
	rm -rf $(BUILD)
