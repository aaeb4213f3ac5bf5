# The two commands of the project: `make run` and `make test`.
# Each first installs whatever is missing (scripts/bootstrap), then configures and builds.

JOBS ?= $(shell nproc)
TEST_DIR := build/test
RUN_DIR := build/run
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: run test bootstrap build-test build-run clean

bootstrap:
	./scripts/bootstrap

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DTOLLIN_SANITIZE=ON

$(RUN_DIR)/build.ninja:
	cmake -S . -B $(RUN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTOLLIN_BUILD_TESTS=OFF

build-test: bootstrap $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

build-run: bootstrap $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest -j $(JOBS) --output-on-failure

run: build-run
	$(RUN_DIR)/bin/vandrel-tollin

clean:
	rm -rf build
