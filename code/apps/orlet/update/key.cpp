// The publisher's verification key, alone in its file: the build setting's bytes, and nothing
// else, so that a test program can link an object of its own key in place of this one.
#include "apps/orlet/update/install.h"

const u8 update_builtin_public_key[UPDATE_PUBLIC_KEY_SIZE] = {UPDATE_PUBLIC_KEY_BYTES};
