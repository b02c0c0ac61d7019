// Test helper: sends file descriptors 1 and 2 to temporary files and reads back what was written.
#pragma once

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

struct OutputCapture {
  int saved[2];
  int files[2];
};

inline void OutputCapture_Begin(OutputCapture *capture) {
  fflush(stdout);
  fflush(stderr);
  for (int i = 0; i < 2; i += 1) {
    capture->files[i] = memfd_create(i == 0 ? "captured_stdout" : "captured_stderr", 0);
    capture->saved[i] = dup(i + 1);
    dup2(capture->files[i], i + 1);
  }
}

inline std::string OutputCapture_ReadFile(int fd) {
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
    if (n <= 0) break;
    text.append(buffer, (size_t)n);
    offset += n;
  }
  return text;
}

// Restores the streams; out and err receive what was written to each.
inline void OutputCapture_End(OutputCapture *capture, std::string *out, std::string *err) {
  fflush(stdout);
  fflush(stderr);
  std::string *texts[2] = {out, err};
  for (int i = 0; i < 2; i += 1) {
    dup2(capture->saved[i], i + 1);
    close(capture->saved[i]);
    if (texts[i]) *texts[i] = OutputCapture_ReadFile(capture->files[i]);
    close(capture->files[i]);
  }
}
