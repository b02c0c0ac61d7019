// The updater's process-wide record.
#include "apps/orlet/update/app_update.h"

AppUpdateState app_update;
