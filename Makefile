# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian 12 machine: they install the missing build dependencies first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES = g++ cmake make pkg-config duktape-dev libgtest-dev libssl3 openssl python3 \
  clang libclang-rt-14-dev libvterm-dev libpng-dev zlib1g-dev console-setup-linux \
  ucspi-tcp socat
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all build deps test demo bbs bench fuzz clean install install-tree uninstall

# `make install` lays out the tree as the build runs: executables with lib/
# beside them, the sample doors in doors/, the guides in docs/.
PREFIX ?= /opt/qova
DESTDIR ?=
INSTALL_DIR = $(DESTDIR)$(PREFIX)
INSTALL_BINS = qova qova-bbs qova-connect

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

install: build
	$(MAKE) --no-print-directory install-tree

# The copy alone, from a tree already built.
install-tree:
	install -d $(INSTALL_DIR)/lib $(INSTALL_DIR)/doors $(INSTALL_DIR)/docs
	install -m 755 $(BUILD)/qova $(BUILD)/qova-bbs $(BUILD)/qova-connect $(INSTALL_DIR)/
	if [ -f $(BUILD)/qova-test ]; then install -m 755 $(BUILD)/qova-test $(INSTALL_DIR)/; fi
	install -m 644 lib/*.js $(INSTALL_DIR)/lib/
	cp -R doors/. $(INSTALL_DIR)/doors/
	install -m 644 README.md $(INSTALL_DIR)/
	install -m 644 docs/*.md $(INSTALL_DIR)/docs/

# Removes what install put there; QOVA.LOG, node directories and the doors'
# data files stay unless nothing else is left beside them.
uninstall:
	cd $(INSTALL_DIR) 2>/dev/null || exit 0; \
	rm -f $(INSTALL_BINS) qova-test README.md; \
	for f in lib/*.js; do [ -f "$(CURDIR)/$$f" ] && rm -f "$$f"; done; \
	for f in $$(cd $(CURDIR)/docs && ls *.md); do rm -f "docs/$$f"; done; \
	for f in $$(cd $(CURDIR)/doors && find . -type f); do rm -f "doors/$$f"; done; \
	find doors docs lib -depth -type d -empty -delete 2>/dev/null; \
	cd / && rmdir $(INSTALL_DIR) 2>/dev/null; true

clean:
	rm -rf $(BUILD) build-fuzz
