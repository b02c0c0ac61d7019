// The application state record.
#include "apps/orlet/app_state.h"

AppState *app_state;
