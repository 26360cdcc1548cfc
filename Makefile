# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian 12 machine: they install the missing build dependencies first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES = g++ cmake make pkg-config duktape-dev libgtest-dev libssl3 openssl python3 \
  clang libclang-rt-14-dev libvterm-dev libpng-dev zlib1g-dev console-setup-linux
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all build deps test demo bbs bench fuzz clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) build
	cd doors && ../$(BUILD)/qova -L hello.js

# The test BBS on 127.0.0.1:2323 with a sample door; then: telnet 127.0.0.1 2323
BBS_DOOR ?= doors/hello.js
BBS_PORT ?= 2323
bbs: deps
	$(MAKE) build
	$(BUILD)/qova-bbs --port $(BBS_PORT) $(BBS_DOOR)

bench: deps
	$(MAKE) build
	bash bench/run-all $(BUILD)

fuzz: deps
	bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz
