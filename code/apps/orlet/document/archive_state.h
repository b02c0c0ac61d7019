// The open comic-book archive and the archive a request read.
#pragma once

#include "apps/orlet/app_state.h"

struct AppArchiveState {
  struct AppArchive *pending_archive;  // read for the request; replaces the open one once its page shows
  // The open comic-book archive: the record reads the archive's bytes in place; both live on
  // the archive's own arena, released when the archive ends and no page read holds it.
  struct AppArchive *archive;
  struct CbzArchive *cbz_archive;
  u64 cbz_page_index;  // the page stepped to last, also when it failed to open
  b32 cbz_open;
};
