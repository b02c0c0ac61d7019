#include "tw_protocols/heif/heif_meta.h"
