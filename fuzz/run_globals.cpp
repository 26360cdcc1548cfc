// The run sequence's process-wide values, for fuzz targets that link the
// dropfile reader and the session info document without the run sequence.
#include "host/run.h"

std::string exe_dir = "/opt/qova/";
std::string lib_dir = "/opt/qova/lib/";
std::string log_path = "/opt/qova/QOVA.LOG";
std::string session_info_text;
int64_t caller_socket = -1;
