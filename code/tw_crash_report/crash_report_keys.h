// The generation of the crash-report key pair this source tree seals to. The maker's
// crash-report tool keeps the secret key of every generation; raise it with each new pair
// (whose public half is the build setting ORLET_CRASH_REPORT_PUBLIC_KEY).
#pragma once

#define CRASH_REPORT_KEY_GENERATION 1u
