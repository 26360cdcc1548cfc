/*
 * Maps exit codes to string literals, which need no freeing; a code without a case here, 0
 * included, gives nullptr, so test before printing.
 */
#include "util/exit_codes.h"

const char* exit_code_meaning(int code) {
    switch (code) {
        case kExitNotStarted: return "qova could not start the door";
        case kExitError: return "error";
        case kExitEngineFatal: return "engine failure";
        case kExitCarrier: return "carrier lost";
        case kExitHangup: return "the door hung up";
        case kExitIdle: return "idle";
        case kExitTime: return "time up";
        case kExitBbs: return "ended by the BBS";
        default: return nullptr;
    }
}
