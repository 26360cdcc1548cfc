# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian 12 machine: they install the missing build dependencies first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# node-acorn: the JavaScript parser qova-test --check is built with; git:
# qova-test leaves what git ignores out of a test's copy of a door.
# The next to last line: the programs the door server's link tests run on
# 127.0.0.1 (openssh-server also installs, and on most machines starts, the
# system's own sshd). nodejs runs the TypeScript compiler that checks the
# sample doors against lib/qova.d.ts. The last line: the manual pages'
# checks and `make deb`, and libfaketime, which runs a door's clock faster
# for qova-test. After it, the browser caller's page: websockify bridges
# its WebSocket to the BBS's telnet port (and serves the page),
# python3-fonttools makes the page's web font from console-data's VGA font
# (the one console font with every code page 437 character its own glyph),
# and the browser test drives Chromium.
DEB_PACKAGES = g++ cmake make pkg-config duktape-dev libgtest-dev libssl3 openssl python3 \
  clang libclang-rt-14-dev libvterm-dev libpng-dev zlib1g-dev console-setup-linux node-acorn git \
  ucspi-tcp socat libtomlplusplus-dev libcrypt-dev systemd nodejs \
  haproxy stunnel4 openssh-server openssh-client rsh-redone-client \
  man-db groff-base dpkg-dev debhelper lintian libfaketime \
  websockify python3-fonttools console-data chromium
# npm installs that compiler into the build, as tools/typecheck pins it.
# Debian's npm package is asked for only when no npm is there: a Node.js
# from elsewhere brings its own, and conflicts with Debian's.
NODE_DIR = $(BUILD)/node
TSC_LOCK = tools/typecheck/package-lock.json
# The page's terminal (xterm.js) and the browser driver of its test, as
# web/ pins them; the build copies the terminal into the page's folder.
WEB_NODE_DIR = $(BUILD)/web-node
WEB_LOCK = web/package-lock.json
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all build deps test typecheck demo bbs bbs-web bench fuzz clean install install-tree uninstall deb

# `make install` lays out the tree as the build runs: executables with lib/
# beside them (the runtime library, and the declarations of the door API
# for editors), the sample doors in doors/, the guides in docs/, and the
# page for browser callers in web/ (when `make deps` brought its terminal).
PREFIX ?= /opt/qova
DESTDIR ?=
INSTALL_DIR = $(DESTDIR)$(PREFIX)
INSTALL_BINS = qova qova-bbs qova-connect
# Where `make install` puts the door server's systemd unit.
UNIT_DIR ?= /etc/systemd/system
UNIT = qova-door-server.service
# Where `make install` puts the manual pages (MANDIR/man1): man/ in the tree,
# which man finds for everyone with PREFIX in their PATH (man-db looks
# beside each directory of PATH); the Debian package puts them in
# /usr/share/man. Pages inside the prefix are listed in the manifest.
MANDIR ?= $(PREFIX)/man
MAN_IN_TREE = $(patsubst $(PREFIX)/%,%,$(filter $(PREFIX)/%,$(MANDIR)))

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	command -v npm >/dev/null 2>&1 || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@if [ ! -x $(NODE_DIR)/node_modules/.bin/tsc ] || ! cmp -s $(TSC_LOCK) $(NODE_DIR)/package-lock.json; then \
	  mkdir -p $(NODE_DIR) && cp tools/typecheck/package.json $(TSC_LOCK) $(NODE_DIR)/ && \
	  npm ci --prefix $(NODE_DIR) --no-audit --no-fund; \
	fi
	@if [ ! -d $(WEB_NODE_DIR)/node_modules/@xterm/xterm ] || ! cmp -s $(WEB_LOCK) $(WEB_NODE_DIR)/package-lock.json; then \
	  mkdir -p $(WEB_NODE_DIR) && cp web/package.json $(WEB_LOCK) $(WEB_NODE_DIR)/ && \
	  npm ci --prefix $(WEB_NODE_DIR) --no-audit --no-fund; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sample doors and their tests against lib/qova.d.ts (also the CTest
# entry door_types).
typecheck: deps
	tools/typecheck/run . $(NODE_DIR)

demo: deps
	$(MAKE) build
	cd doors && ../$(BUILD)/qova -L hello.js

# The test BBS on 127.0.0.1:2323 with a sample door; then: telnet 127.0.0.1 2323
BBS_DOOR ?= doors/hello.js
BBS_PORT ?= 2323
bbs: deps
	$(MAKE) build
	$(BUILD)/qova-bbs --port $(BBS_PORT) $(BBS_DOOR)

# The same BBS with callers in a web browser: websockify serves the page on
# WEB_ADDRESS:WEB_PORT and bridges its WebSocket to the BBS's port; open
# the URL it prints. Ctrl-C stops both.
WEB_PORT ?= 8023
WEB_ADDRESS ?= 127.0.0.1
# The addresses browsers reach the page by, when not 127.0.0.1 or localhost
# (websockify refuses calls from other sites' pages): WEB_ORIGINS="http://host:8023".
bbs-web: deps
	$(MAKE) build
	WEB_ORIGINS="$(WEB_ORIGINS)" web/serve $(BUILD) $(WEB_ADDRESS):$(WEB_PORT) $(BBS_PORT) $(BBS_DOOR)

bench: deps
	$(MAKE) build
	bash bench/run-all $(BUILD)

fuzz: deps
	bash fuzz/run $(FUZZ_SECONDS)

install: build
	$(MAKE) --no-print-directory install-tree

# The copy alone, from a tree already built. .qova-manifest lists every path
# installed, relative to the prefix, with those of earlier installs kept, so
# uninstall removes what was installed rather than what this checkout holds.
install-tree:
	install -d $(INSTALL_DIR)/lib $(INSTALL_DIR)/doors $(INSTALL_DIR)/docs
	install -m 755 $(BUILD)/qova $(BUILD)/qova-bbs $(BUILD)/qova-connect $(INSTALL_DIR)/
	if [ -f $(BUILD)/qova-test ]; then install -m 755 $(BUILD)/qova-test $(INSTALL_DIR)/; fi
	if [ -f $(BUILD)/web/xterm.js ]; then install -d $(INSTALL_DIR)/web && install -m 644 $(BUILD)/web/* $(INSTALL_DIR)/web/; fi
	install -m 644 lib/*.js lib/*.d.ts $(INSTALL_DIR)/lib/
	cp -R doors/. $(INSTALL_DIR)/doors/
	install -m 644 README.md $(INSTALL_DIR)/
	install -m 644 docs/*.md $(INSTALL_DIR)/docs/
	install -d $(INSTALL_DIR)/docs/images && install -m 644 docs/images/* $(INSTALL_DIR)/docs/images/
	install -m 644 qova-bbs/door-server.toml $(INSTALL_DIR)/door-server.toml.example
	install -d $(DESTDIR)$(MANDIR)/man1
	install -m 644 man/*.1 $(DESTDIR)$(MANDIR)/man1/
	install -d $(DESTDIR)$(UNIT_DIR)
	sed 's|@PREFIX@|$(PREFIX)|g' qova-bbs/$(UNIT).in > $(DESTDIR)$(UNIT_DIR)/$(UNIT)
	chmod 644 $(DESTDIR)$(UNIT_DIR)/$(UNIT)
	{ for f in $(INSTALL_BINS); do echo "$$f"; done; \
	  if [ -f $(BUILD)/qova-test ]; then echo qova-test; fi; \
	  if [ -f $(BUILD)/web/xterm.js ]; then (cd $(BUILD) && ls -d web/*); fi; \
	  for f in lib/*.js lib/*.d.ts docs/*.md docs/images/* README.md door-server.toml.example; do echo "$$f"; done; \
	  if [ -n "$(MAN_IN_TREE)" ]; then for f in man/*.1; do echo "$(MAN_IN_TREE)/man1/$${f#man/}"; done; fi; \
	  (cd doors && find . ! -type d) | sed 's|^\./|doors/|'; \
	  if [ -f $(INSTALL_DIR)/.qova-manifest ]; then cat $(INSTALL_DIR)/.qova-manifest; fi; \
	} | LC_ALL=C sort -u > $(INSTALL_DIR)/.qova-manifest.new
	mv $(INSTALL_DIR)/.qova-manifest.new $(INSTALL_DIR)/.qova-manifest

# Removes what the manifest lists, the manifest, then the directories that
# held those files once they are empty; QOVA.LOG, node directories and the
# doors' data files stay. An install from before the manifest is removed by
# this checkout's lists, as it was installed. Manual pages outside the
# prefix (MANDIR=) go by this checkout's list too.
uninstall:
	cd $(INSTALL_DIR) 2>/dev/null || exit 0; \
	if [ -f .qova-manifest ]; then \
	  while IFS= read -r f; do \
	    case "$$f" in ""|/*|..|../*|*/../*|*/..) continue;; esac; \
	    rm -f "./$$f"; \
	  done < .qova-manifest; \
	  awk -F/ '{ p = $$1; for (i = 2; i <= NF; i++) { print p; p = p "/" $$i } }' .qova-manifest | \
	    LC_ALL=C sort -u -r | while IFS= read -r d; do rmdir "./$$d" 2>/dev/null; done; \
	  rm -f .qova-manifest; \
	else \
	  rm -f $(INSTALL_BINS) qova-test README.md door-server.toml.example; \
	  for f in lib/*.js lib/*.d.ts; do [ -f "$(CURDIR)/$$f" ] && rm -f "$$f"; done; \
	  for f in $$(cd $(CURDIR)/docs && ls *.md images/*); do rm -f "docs/$$f"; done; \
	  for f in $$(cd $(CURDIR)/doors && find . -type f); do rm -f "doors/$$f"; done; \
	  if [ -n "$(MAN_IN_TREE)" ]; then for f in $$(cd $(CURDIR)/man && ls *.1); do rm -f "$(MAN_IN_TREE)/man1/$$f"; done; fi; \
	  for f in $$(ls $(abspath $(BUILD))/web 2>/dev/null); do rm -f "web/$$f"; done; \
	  find doors docs lib web $(MAN_IN_TREE) -depth -type d -empty -delete 2>/dev/null; \
	fi; \
	rm -f $(DESTDIR)$(UNIT_DIR)/$(UNIT)
	if [ -z "$(MAN_IN_TREE)" ]; then for f in man/*.1; do rm -f "$(DESTDIR)$(MANDIR)/man1/$${f#man/}"; done; fi
	cd / && rmdir $(INSTALL_DIR) 2>/dev/null; true

# The Debian package of the installed tree: $(BUILD)/deb/qova_VERSION_ARCH.deb,
# made by debhelper from debian/ out of this build, then checked by lintian.
# No root needed (Rules-Requires-Root: no).
deb: deps
	$(MAKE) build
	rm -rf $(BUILD)/deb
	BUILD=$(abspath $(BUILD)) DEB_RULES_REQUIRES_ROOT=no debian/rules binary
	lintian --fail-on error --display-info $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD) build-fuzz debian/qova debian/.debhelper debian/files debian/*.substvars \
	  debian/*.debhelper debian/*.debhelper.log debian/debhelper-build-stamp
