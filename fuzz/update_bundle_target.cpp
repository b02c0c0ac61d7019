// An update bundle walked entry by entry from a memory file, then unpacked into a private folder
// that is emptied after every input: every file must land inside it.
#include "fuzz_driver.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "apps/orlet/update/format.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"

static char fuzz_bundle_folder[] = "/tmp/orlet_fuzz_bundle_XXXXXX";

// The folder is emptied after every input, so only the folder itself is left at exit.
static void Fuzz_RemoveBundleFolder(void) { rmdir(fuzz_bundle_folder); }

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  static b32 made = mkdtemp(fuzz_bundle_folder) != 0 && atexit(Fuzz_RemoveBundleFolder) == 0;
  Assert(made);
  int fd = memfd_create("bundle", MFD_CLOEXEC);
  Assert(fd >= 0);
  for (u64 done = 0; done < bytes.size;) {
    ssize_t n = write(fd, bytes.str + done, bytes.size - done);
    Assert(n > 0);
    done += (u64)n;
  }
  UpdateBundleReader reader;
  if (Update_BundleBegin(&reader, fd)) {
    UpdateBundleEntry entry;
    b32 failed = 0;
    while (Update_BundleNextEntry(arena, &reader, &entry, &failed)) {
      Assert(Update_IsSafeRelativePath(entry.path));
      Assert(entry.contents_offset + entry.size <= reader.file_size);
    }
  }
  Str8 destination = PushStr8F(arena, "%s/out", fuzz_bundle_folder);
  Update_ExtractBundleFromFd(fd, destination, Str8Lit("orlet"));
  OS_DeleteFolderRecursive(destination);
  close(fd);
}
