// The application state record and the lifecycle values outside it.
#include "apps/orlet/app_state.h"

AppState *app_state;
AppLifecycle app_lifecycle;
