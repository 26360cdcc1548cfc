// Process entry: standard descriptors in place, quiet floating point, no
// SIGPIPE, then one run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "host/run.h"
#include "util/fd.h"
#ifdef QOVA_FAILING_ALLOC
#include "host/failing_alloc.h"
#endif

namespace {

// A BBS may start the door with standard input, output or error closed. The
// first file opened would then take that number, and the local screen would
// write into the door's data file; commands the door runs would find their
// standard descriptors missing too. Each closed one is opened on /dev/null,
// before anything else is opened. Without close-on-exec, as they are meant
// to be inherited.
void open_missing_std_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd;
        do {
            null_fd = open("/dev/null", O_RDWR);
        } while (null_fd < 0 && errno == EINTR);
        if (null_fd < 0) return;  // no /dev/null (a bare chroot): nothing better to put there
        // The lower descriptors are open, so this is normally `fd` itself.
        if (null_fd != fd) {
            dup2(null_fd, fd);
            close_once(null_fd);
        }
    }
}

// Masks all six floating-point exceptions in the x87 and SSE units, so faults
// anywhere (the engine included) give IEEE default results, never a signal.
void mask_fp_exceptions() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x3F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    unsigned int mxcsr;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_std_descriptors();
    mask_fp_exceptions();
#ifdef QOVA_FAILING_ALLOC
    failing_alloc_install();
#endif
    // A write to a socket whose peer has gone returns EPIPE instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    int result = host_run(argc, argv);
    std::exit(result > 255 ? 255 : result);
}
