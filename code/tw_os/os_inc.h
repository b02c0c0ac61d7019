// Everything the OS layer offers to the layers above it.
#pragma once

#include "tw_os/os_memory.h"
#include "tw_os/os_time.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_file.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_process.h"
