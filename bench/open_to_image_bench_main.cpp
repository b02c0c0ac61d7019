// Open to image: from exec until the window's pixels show the picture, for the Release viewer,
// for feh and for vk_floor (bench/vk_floor_main.cpp: the least any Vulkan viewer does, so the
// adapter's own share of the viewer's figure), on the display in DISPLAY (Xvfb; the viewer and
// vk_floor draw with the software Vulkan adapter). The 1920 x 1080 JPEG is encoded at run time
// with libjpeg-turbo: a textured orange picture whose pixels no chrome of any viewer has. The X
// server is polled about every millisecond: five one-pixel rows across the window's middle are
// read from the screen (xcb_get_image) and their orange pixels counted; the picture counts as
// shown at the first poll with at least 95% of the count the window settles at (a partly
// uploaded picture has fewer). Runs alternate between the viewers; each prints the median, the
// ratio, and the viewer's window-mapped time and whether it printed anything. The viewer starts
// with a data root, runtime folder and cache folder of its own; the cache folder is kept across
// runs (as a user's is), the first run fills it. vk_floor and each other build have a cache
// folder of their own (Mesa's shader cache among its files), filled by a start before the
// measured rounds.
// Not a Google Benchmark: arguments are the run count (default 12) and optionally up to three
// other builds of the viewer (an earlier one, for a before-and-after), timed in the same rounds.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_temp_folder.h"

namespace {

const int kWidth = 1920, kHeight = 1080;

unsigned long long MonotonicUs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (unsigned long long)now.tv_sec * 1000000ull + (unsigned long long)now.tv_nsec / 1000;
}

// A photo-like picture: smooth orange shading with fine noise, so the decoder does real work.
bool WriteTestJpeg(const std::string &path) {
  std::vector<unsigned char> rgb((size_t)kWidth * kHeight * 3);
  unsigned state = 12345;
  for (int y = 0; y < kHeight; y += 1) {
    for (int x = 0; x < kWidth; x += 1) {
      state = state * 1103515245u + 12345u;
      int noise = (int)((state >> 16) % 21) - 10;
      int wave = (int)(12 * ((x * 7 + y * 3) % 97) / 97) - 6;
      unsigned char *p = &rgb[3 * ((size_t)y * kWidth + x)];
      p[0] = (unsigned char)std::clamp(225 + noise + wave, 0, 255);
      p[1] = (unsigned char)std::clamp(115 + noise - wave + (y * 20) / kHeight, 0, 255);
      p[2] = (unsigned char)std::clamp(35 + noise / 2 + (x * 20) / kWidth, 0, 255);
    }
  }
  tjhandle encoder = tjInitCompress();
  unsigned char *jpeg = nullptr;
  unsigned long jpeg_size = 0;
  int failed = tjCompress2(encoder, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_420, 90, 0);
  tjDestroy(encoder);
  if (failed) return false;
  bool ok = TestWriteFile(path, std::string((const char *)jpeg, jpeg_size));
  tjFree(jpeg);
  return ok;
}

bool IsPictureOrange(const unsigned char *bgrx) {
  int b = bgrx[0], g = bgrx[1], r = bgrx[2];
  return r > 180 && g > 70 && g < 170 && b < 90 && r - g > 50;
}

struct Sample {
  unsigned long long mapped_us;  // from exec until the window was first seen mapped
  unsigned long long shown_us;   // until the picture showed
  size_t printed;                // bytes the program wrote to stdout and stderr
};

std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t *c, xcb_window_t root) {
  std::vector<xcb_window_t> result;
  xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), 0);
  if (!tree) return result;
  xcb_window_t *children = xcb_query_tree_children(tree);
  result.assign(children, children + xcb_query_tree_children_length(tree));
  free(tree);
  return result;
}

xcb_atom_t PidAtom(xcb_connection_t *c) {
  static xcb_atom_t atom;
  if (!atom) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), 0);
    atom = reply ? reply->atom : XCB_NONE;
    free(reply);
  }
  return atom;
}

// A mapped top-level window of at least 200 x 200 of the process (by _NET_WM_PID, which both
// viewers set: windows of other programs on the same display are passed over) that was not there
// before the start.
xcb_window_t NewViewerWindow(xcb_connection_t *c, xcb_window_t root, const std::vector<xcb_window_t> &before, pid_t pid) {
  for (xcb_window_t window : TopLevelWindows(c, root)) {
    if (std::find(before.begin(), before.end(), window) != before.end()) continue;
    xcb_get_property_reply_t *prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, PidAtom(c), XCB_ATOM_CARDINAL, 0, 1), 0);
    bool ours = prop && xcb_get_property_value_length(prop) == 4 && *(uint32_t *)xcb_get_property_value(prop) == (uint32_t)pid;
    free(prop);
    if (!ours) continue;
    xcb_get_window_attributes_reply_t *attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), 0);
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (!viewable) continue;
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), 0);
    bool big = geometry && geometry->width >= 200 && geometry->height >= 200;
    free(geometry);
    if (big) return window;
  }
  return XCB_NONE;
}

// Orange pixels on five rows across the middle of the window (every second pixel), or -1 when
// the window is gone. The rows are read from the root window, clipped to the screen: a window
// larger than the screen (feh's at 1:1) cannot be read outside it.
int OrangeCount(xcb_connection_t *c, xcb_window_t root, xcb_window_t window) {
  xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), 0);
  if (!geometry) return -1;
  int x0 = std::max(0, (int)geometry->x), y0 = std::max(0, (int)geometry->y);
  int w = geometry->width, h = geometry->height;
  free(geometry);
  const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  int visible_w = std::min(w, (int)screen->width_in_pixels - x0), visible_h = std::min(h, (int)screen->height_in_pixels - y0);
  if (visible_w < 1 || visible_h < 1) return 0;
  xcb_get_image_cookie_t cookies[5];
  for (int i = 0; i < 5; i += 1) {
    int16_t y = (int16_t)(y0 + visible_h * (3 + i) / 10);
    cookies[i] = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t)x0, y, (uint16_t)visible_w, 1, ~0u);
  }
  int count = 0;
  for (int i = 0; i < 5; i += 1) {
    xcb_get_image_reply_t *image = xcb_get_image_reply(c, cookies[i], 0);
    if (!image) return -1;
    const unsigned char *p = xcb_get_image_data(image);
    if (xcb_get_image_data_length(image) >= visible_w * 4) {
      for (int x = 0; x < visible_w; x += 2) count += IsPictureOrange(p + 4 * x);
    }
    free(image);
  }
  return count;
}

void SleepUs(long us) {
  struct timespec pause = {0, us * 1000};
  nanosleep(&pause, nullptr);
}

// Starts argv with its output in output_path, polls until the picture settles, ends the program.
bool MeasureOnce(xcb_connection_t *c, xcb_window_t root, const std::vector<std::string> &argv, const std::string &output_path,
                 Sample *sample) {
  std::vector<xcb_window_t> before = TopLevelWindows(c, root);
  unsigned long long start = MonotonicUs();
  pid_t pid = fork();
  if (pid == 0) {
    FILE *out = fopen(output_path.c_str(), "wb");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back((char *)arg.c_str());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return false;
  struct Poll {
    unsigned long long at;
    int count;
  };
  std::vector<Poll> polls;
  xcb_window_t window = XCB_NONE;
  unsigned long long mapped = 0, settled_since = 0;
  int settled_count = -1;
  bool ok = false;
  for (;;) {
    unsigned long long now = MonotonicUs();
    if (now - start > 20000000ull) break;
    if (!window) {
      window = NewViewerWindow(c, root, before, pid);
      if (window) mapped = now - start;
    }
    if (window) {
      int count = OrangeCount(c, root, window);
      if (count < 0) break;
      polls.push_back(Poll{now - start, count});
      // Settled: the same count (within 1%) for 400 ms, and some picture in it.
      if (settled_count < 0 || abs(count - settled_count) > settled_count / 100) {
        settled_count = count;
        settled_since = now;
      } else if (count > 0 && now - settled_since > 400000ull) {
        ok = true;
        break;
      }
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    SleepUs(1000);
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // The window is gone before the next start looks for a new one.
  for (int i = 0; i < 2000 && window; i += 1) {
    std::vector<xcb_window_t> now = TopLevelWindows(c, root);
    if (std::find(now.begin(), now.end(), window) == now.end()) break;
    SleepUs(1000);
  }
  if (!ok) return false;
  sample->mapped_us = mapped;
  sample->shown_us = 0;
  for (const Poll &poll : polls) {
    if (poll.count * 100 >= settled_count * 95) {
      sample->shown_us = poll.at;
      break;
    }
  }
  struct stat info;
  sample->printed = stat(output_path.c_str(), &info) == 0 ? (size_t)info.st_size : 0;
  return true;
}

double MedianMs(std::vector<unsigned long long> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
  // Arguments that are neither a count nor a program (scripts/bench.sh passes its own) are ignored.
  int runs = argc >= 2 ? atoi(argv[1]) : 12;
  if (runs < 1) runs = 12;

  if (!getenv("DISPLAY")) {
    printf("open_to_image_bench: no DISPLAY; run it on Xvfb (Xvfb :N -screen 0 1600x1000x24 &, DISPLAY=:N)\n");
    return 0;
  }
  if (access("/usr/bin/feh", X_OK) != 0) {
    printf("open_to_image_bench: /usr/bin/feh is missing (scripts/setup.sh installs it)\n");
    return 1;
  }
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    printf("open_to_image_bench: cannot connect to the display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  TestTempFolder folder;
  std::string picture = folder.Join("photo_1920x1080.jpg");
  if (!WriteTestJpeg(picture)) {
    printf("open_to_image_bench: cannot write the test picture\n");
    return 1;
  }
  std::string data_root = folder.Join("data"), runtime = folder.Join("runtime"), cache = folder.Join("cache");
  mkdir(data_root.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  mkdir(cache.c_str(), 0700);
  setenv("TOLVAN_WORKBENCH_ROOT", data_root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);

  struct Contender {
    const char *name;
    std::vector<std::string> argv;
    std::vector<unsigned long long> shown, mapped;
    std::string cache;  // a build's own cache folder, so builds do not invalidate each other's files
  };
  std::string floor_cache = folder.Join("cache_vk_floor");
  mkdir(floor_cache.c_str(), 0700);
  std::vector<Contender> contenders = {{"orlet", {ORLET_EXE, picture}, {}, {}, cache},
                                       {"feh", {"/usr/bin/feh", picture}, {}, {}, cache},
                                       {"vk floor", {ORLET_VK_FLOOR_EXE, picture}, {}, {}, floor_cache}};
  static const char *other_names[] = {"other1", "other2", "other3"};
  for (int i = 2; i < argc && i - 2 < 3; i += 1) {
    std::string own = folder.Join(std::string("cache_") + other_names[i - 2]);
    mkdir(own.c_str(), 0700);
    if (access(argv[i], X_OK) == 0) contenders.push_back({other_names[i - 2], {argv[i], picture}, {}, {}, own});
  }
  std::string output = folder.Join("output.txt");
  size_t printed_max = 0;
  Sample first = {};
  // One start fills the cache folder before the measured runs, as any earlier start would.
  if (!MeasureOnce(c, root, contenders[0].argv, output, &first)) {
    printf("open_to_image_bench: the viewer's first start did not show the picture\n");
    return 1;
  }
  for (size_t i = 2; i < contenders.size(); i += 1) {
    Sample warm = {};
    setenv("XDG_CACHE_HOME", contenders[i].cache.c_str(), 1);
    if (!MeasureOnce(c, root, contenders[i].argv, output, &warm)) {
      printf("open_to_image_bench: the first start of %s did not show the picture\n", contenders[i].name);
      return 1;
    }
  }
  for (int run = 0; run < runs; run += 1) {
    // Each round starts with another contender, so none always follows the same one.
    for (size_t turn = 0; turn < contenders.size(); turn += 1) {
      Contender *contender = &contenders[(turn + (size_t)run) % contenders.size()];
      setenv("XDG_CACHE_HOME", contender->cache.c_str(), 1);
      Sample sample = {};
      if (!MeasureOnce(c, root, contender->argv, output, &sample)) {
        printf("open_to_image_bench: run %d of %s did not show the picture\n", run, contender->name);
        return 1;
      }
      contender->shown.push_back(sample.shown_us);
      contender->mapped.push_back(sample.mapped_us);
      if (contender == &contenders[0]) printed_max = std::max(printed_max, sample.printed);
    }
  }
  printf("exec to the 1920 x 1080 JPEG on screen, median of %d interleaved runs (ms)\n", runs);
  double feh_ms = MedianMs(contenders[1].shown);
  for (const Contender &contender : contenders) {
    double ms = MedianMs(contender.shown);
    printf("  %-8s %8.1f   (%.2f x feh; window mapped %.1f; min %.1f, max %.1f)\n", contender.name, ms, feh_ms > 0 ? ms / feh_ms : 0.0,
           MedianMs(contender.mapped), *std::min_element(contender.shown.begin(), contender.shown.end()) / 1000.0,
           *std::max_element(contender.shown.begin(), contender.shown.end()) / 1000.0);
  }
  printf("  orlet's first start with an empty cache folder: %.1f ms\n", first.shown_us / 1000.0);
  printf("  bytes orlet printed on a start: %zu\n", printed_max);
  xcb_disconnect(c);
  return 0;
}
