// Comic-book archives and internet shortcuts opened through the open step on lavapipe: the pages
// in natural order stepped with Ctrl+J and Ctrl+Shift+J, archives and pages that are refused,
// steps past a file or page that fails to open, and links fetched from a loopback server inside
// the test. A failure keeps the image shown and the archive it came from. Needs an X display.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app_decode_support.h"
#include "app_open_support.h"
#include "app_loopback_http.h"
#include "app_test_support.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/read.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_font_cache/font_cache.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/cbz.h"
#include "tw_wm/wm_display.h"

using namespace app_open_support;
using app_loopback_http::LoopbackHttp;

namespace app_open_container_test {

std::string CbzPath(const char *name) { return std::string(ORLET_FIXTURES_DIR) + "/cbz/" + name; }

// A loopback port nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(addr);
  int port = 0;
  if (fd >= 0 && bind(fd, (sockaddr *)&addr, sizeof(addr)) == 0 && getsockname(fd, (sockaddr *)&addr, &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

struct Page {
  const char *name;
  i32 w, h;
  u8 r, g, b;
};
const Page kPages[] = {
    {"page1.png", 16, 12, 255, 0, 0},
    {"page2.png", 20, 14, 0, 255, 0},
    {"page10.png", 24, 16, 0, 0, 255},
};

// The decode tests' application on lavapipe (its texture stand-in passes every call through).
class AppOpenContainer : public app_decode_support::AppDocument {
 protected:
  void Open(const std::string &path) {
    App_OpenPath(S8(path));
    RunOpen();
    EXPECT_FALSE(app_state->document->open_pending);
  }
  // Ctrl+J, or Ctrl+Shift+J with back set, as the frame's global events receive it, and the
  // open steps until the page asked for is shown or refused.
  void PressCtrlJ(b32 back, bool run = true) {
    OS_EventNode node = {};
    node.event.kind = OS_EventKind_Press;
    node.event.key = OS_Key_J;
    node.event.modifiers = OS_Modifier_Ctrl | (back ? (u32)OS_Modifier_Shift : 0u);
    OS_EventList events = {1, &node, &node};
    App_FrameGlobalEvents(app_state, &events);
    if (run) RunOpen();
  }
  // The page shown: its size, its colour throughout, its name and the page message; the
  // position the next step goes on from is that page unless a later page failed to open.
  void ExpectPage(u64 index, const std::string &message, u64 position = ~0ull) {
    const Page &page = kPages[index];
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_TRUE(app_state->archives->cbz_open);
    EXPECT_EQ(app_state->archives->cbz_page_index, position == ~0ull ? index : position);
    EXPECT_EQ(Std(app_state->document->image_path), page.name);
    ASSERT_EQ(app_state->document->image_width, page.w);
    ASSERT_EQ(app_state->document->image_height, page.h);
    std::vector<u8> pixels = ReadTexture();
    std::vector<u8> want;
    for (i32 i = 0; i < page.w * page.h; i++) want.insert(want.end(), {page.r, page.g, page.b, 255});
    EXPECT_EQ(MaxDifference(pixels, want), 0);
    EXPECT_EQ(Std(app_state->document->status_message), message);
  }
  std::string PageMessage(u64 index) {
    return "CBZ " + std::to_string(index + 1) + " / 3 \xE2\x80\x94 " + kPages[index].name;
  }
  TestTempFolder files_;
};

TEST_F(AppOpenContainer, ArchiveOpensOnItsFirstPageAndStepsBothWaysWrappingAround) {
  std::string photo = FixturePath("photo.png");
  Open(photo);
  ASSERT_EQ(app_state->document->image_width, 61);

  Open(CbzPath("pages.cbz"));
  ExpectPage(0, PageMessage(0));
  EXPECT_EQ(app_state->archives->cbz_archive->page_count, 3u);

  // Forward through page10 back to page1, then backward from page1 to page10.
  const struct {
    b32 back;
    u64 page;
  } steps[] = {{0, 1}, {0, 2}, {0, 0}, {1, 2}, {1, 1}, {1, 0}};
  for (const auto &step : steps) {
    PressCtrlJ(step.back);
    ExpectPage(step.page, PageMessage(step.page));
  }

  // A second open of the archive starts again on its first page.
  PressCtrlJ(0);
  Open(CbzPath("pages.cbz"));
  ExpectPage(0, PageMessage(0));

  // An image from outside ends the archive: Ctrl+J steps through the image's folder again.
  Open(photo);
  EXPECT_FALSE(app_state->archives->cbz_open);
  EXPECT_EQ(app_state->archives->cbz_archive, nullptr);
  EXPECT_EQ(Std(app_state->document->image_path), photo);
  PressCtrlJ(0, false);
  EXPECT_TRUE(app_state->document->open_pending);
  EXPECT_NE(Std(app_state->document->pending_path), photo);
  EXPECT_EQ(Std(app_state->document->pending_path).rfind(std::string(ORLET_FIXTURES_DIR) + "/app/", 0), 0u);
  App_ResetOpen();
}

// Each refused archive leaves the archive open before it on the page it was on.
TEST_F(AppOpenContainer, RefusedArchivesKeepTheImageAndTheArchiveShown) {
  // Above the size cap: a sparse file, so nothing of it is read.
  std::string huge = files_.Join("huge.cbz");
  int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)APP_CBZ_MAX_BYTES + 1), 0);
  close(fd);
  std::string empty = files_.Join("empty.cbz");
  WriteBytes(empty, "");
  const std::string no_pages = "Not a readable CBZ (no image pages)";
  const struct {
    std::string path;
    std::string message;  // empty: the usual failure message with the path and the reason
    const char *reason;
  } cases[] = {
      {CbzPath("no_pages.cbz"), no_pages, ""},
      {CbzPath("truncated.cbz"), no_pages, ""},
      // Opens as an archive, but its first page is damaged.
      {CbzPath("bad_page.cbz"), "", "the page could not be taken out of the archive"},
      {huge, "", "it is larger than 512 MiB"},
      {empty, "", "the file is empty"},
      {files_.Join("missing.cbz"), "", "no such file"},
  };

  Open(CbzPath("pages.cbz"));
  PressCtrlJ(0);
  ExpectPage(1, PageMessage(1));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    Open(c.path);
    std::string message = c.message.empty() ? "Failed to load image from path: " + c.path + " \xE2\x80\x94 " + c.reason +
                                                  "; still showing page2.png"
                                            : c.message;
    ExpectPage(1, message);
    PressCtrlJ(0);
    ExpectPage(2, PageMessage(2));
    PressCtrlJ(1);
    ExpectPage(1, PageMessage(1));
  }
}

// A file or page that fails to open still moves the position: the next step goes on from it,
// both ways, while the image before it stays shown.
TEST_F(AppOpenContainer, StepsGoOnPastAFileOrPageThatFailsToOpen) {
  std::string folder = files_.Path() + "/";
  WriteBytes(folder + "a.png", ReadBytes(FixturePath("photo.png")));
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); i++) noise[i] = (char)(i * 2654435761u >> 13);
  WriteBytes(folder + "b.png", noise);
  WriteBytes(folder + "c.png", ReadBytes(FixturePath("one.png")));
  WriteBytes(folder + "d.png", ReadBytes(FixturePath("sprite_16x16.png")));
  Open(folder + "a.png");
  const struct {
    b32 back;
    const char *shown;  // the image on screen after the step
    i32 w, h;
    const char *failed;  // the file that failed to open, or null
  } steps[] = {
      {0, "a.png", 61, 47, "b.png"}, {0, "c.png", 1, 1, 0},        {0, "d.png", 16, 16, 0},
      {1, "c.png", 1, 1, 0},         {1, "c.png", 1, 1, "b.png"},  {1, "a.png", 61, 47, 0},
      {1, "d.png", 16, 16, 0},       {0, "a.png", 61, 47, 0},      {0, "a.png", 61, 47, "b.png"},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(std::string(step.back ? "back to " : "on to ") + step.shown);
    PressCtrlJ(step.back);
    RunOpen();
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(Std(app_state->document->image_path), folder + step.shown);
    EXPECT_EQ(app_state->document->image_width, step.w);
    EXPECT_EQ(app_state->document->image_height, step.h);
    std::string message = step.failed ? "Failed to load image from path: " + folder + step.failed +
                                            " \xE2\x80\x94 not an image of any known type; still showing " + step.shown
                                      : "";
    EXPECT_EQ(Std(app_state->document->status_message), message);
  }

  // The same in an archive whose second page is damaged; the page shown keeps its document.
  Open(CbzPath("bad_middle_page.cbz"));
  ExpectPage(0, PageMessage(0));
  PressCtrlJ(0);
  const std::string unknown = " \xE2\x80\x94 not an image of any known type; still showing ";
  ExpectPage(0, "Failed to load image from path: page2.png" + unknown + "page1.png", 1);
  EXPECT_EQ(Std(app_state->document->mime_type), "image/png");
  EXPECT_GT(app_state->document->source_bytes.size, 0u);
  u8 *pixels = 0;
  i32 size[2] = {};
  ASSERT_TRUE(App_DisplayedPixels(&pixels, size)) << "the first page's pixels are still the palette's";
  EXPECT_EQ(size[0], 16);
  EXPECT_EQ(size[1], 12);
  EXPECT_EQ(pixels[0], 255);
  PressCtrlJ(0);
  ExpectPage(2, PageMessage(2));
  PressCtrlJ(1);
  ExpectPage(2, "Failed to load image from path: page2.png" + unknown + "page10.png", 1);
  PressCtrlJ(1);
  ExpectPage(0, PageMessage(0));
}

// A page past the zip's size guard leaves the other pages readable: the archive opens on its first
// page that can be taken out, and the page too large says so when it is reached, both ways.
TEST_F(AppOpenContainer, APageTooLargeSaysSoWhenReachedAndTheOtherPagesOpen) {
  const std::string dash = " \xE2\x80\x94 ";
  const struct {
    const char *archive;
    u64 readable;  // the page the archive opens on; the other of its two is too large
    const char *readable_name;
    i32 w, h;
    const char *large_name;
    const char *reason;
  } cases[] = {
      // A gigabyte of BMP deflated to a kilobyte, before a JPEG page.
      {"oversized_page.cbz", 1, "page2.jpg", 24, 16, "page1.bmp",
       "the page is too large (1024 MiB unpacked; a page may have at most 256 MiB)"},
      // A megabyte of zeros deflated past the ratio any page may have, after a PNG page.
      {"ratio_bomb.cbz", 0, "page01.png", 16, 12, "page02.png",
       "the page is too large (1 MiB unpacked from 1 KiB; a page may unpack to at most 100 times its packed size)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.archive);
    std::string shown = "CBZ " + std::to_string(c.readable + 1) + " / 2" + dash + c.readable_name;
    std::string refused = "Failed to load image from path: " + std::string(c.large_name) + dash + c.reason +
                          "; still showing " + c.readable_name;
    auto expect = [&](u64 position, const std::string &message) {
      EXPECT_TRUE(app_state->document->has_image);
      ASSERT_TRUE(app_state->archives->cbz_open);
      EXPECT_EQ(app_state->archives->cbz_archive->page_count, 2u);
      EXPECT_EQ(app_state->archives->cbz_page_index, position);
      EXPECT_EQ(Std(app_state->document->image_path), c.readable_name);
      EXPECT_EQ(app_state->document->image_width, c.w);
      EXPECT_EQ(app_state->document->image_height, c.h);
      EXPECT_EQ(Std(app_state->document->status_message), message);
    };
    Open(CbzPath(c.archive));
    expect(c.readable, shown);
    PressCtrlJ(0);
    expect(1 - c.readable, refused);
    PressCtrlJ(0);
    expect(c.readable, shown);
    PressCtrlJ(1);
    expect(1 - c.readable, refused);
  }
}

// The second page's data inflates past the size the archive declares for it. Cut at that size
// it would be a whole PNG: the page is refused, not extracted up to the declared size.
TEST_F(AppOpenContainer, PageInflatingPastItsDeclaredSizeIsRefused) {
  std::string lying = CbzPath("lying_page.cbz");
  Open(lying);
  ExpectPage(0, "CBZ 1 / 2 \xE2\x80\x94 page1.png");
  const std::string refused =
      "Failed to load image from path: page2.png \xE2\x80\x94 the page could not be taken out of the archive; "
      "still showing page1.png";
  PressCtrlJ(0);
  ExpectPage(0, refused, 1);
  PressCtrlJ(0);  // on from the refused page, wrapping to the first
  ExpectPage(0, "CBZ 1 / 2 \xE2\x80\x94 page1.png");
  PressCtrlJ(1);  // back, wrapping to the refused page
  ExpectPage(0, refused, 1);
  EXPECT_FALSE(App_OpenCbzPage(app_state->arena, 2)) << "out of range";
  EXPECT_EQ(app_state->archives->cbz_page_index, 1u);
}

TEST_F(AppOpenContainer, ShortcutsFetchHttpLinksOnly) {
  std::string photo = FixturePath("photo.png");
  std::string photo_bytes = ReadBytes(photo);
  LoopbackHttp server({{"/photo.png", photo_bytes}});
  ASSERT_NE(server.Port(), 0);
  int closed = ClosedPort();
  ASSERT_NE(closed, 0);
  std::string closed_url = "http://127.0.0.1:" + std::to_string(closed) + "/photo.png";

  // Refused or failing links: the message names the shortcut; the archive page stays.
  const char *not_fetched = "its link could not be fetched", *no_link = "the shortcut holds no link";
  const struct {
    const char *label;
    std::string text;
    std::vector<std::string> requests;
    const char *reason;
  } refused[] = {
      {"local file", "[InternetShortcut]\r\nURL=file://" + photo + "\r\n", {}, not_fetched},
      {"other scheme", "[InternetShortcut]\r\nURL=ftp://127.0.0.1:" + std::to_string(server.Port()) + "/photo.png\r\n", {},
       not_fetched},
      {"nothing listening", "[InternetShortcut]\r\nURL=" + closed_url + "\r\n", {}, not_fetched},
      {"not found", "[InternetShortcut]\r\nURL=" + server.Url("/gone.png") + "\r\n", {"/gone.png"}, not_fetched},
      {"no link", "[InternetShortcut]\r\nIconIndex=0\r\n", {}, no_link},
      {"link past the first 4096 bytes", std::string(4096, ';') + "\nURL=" + server.Url("/photo.png") + "\n", {}, no_link},
      {"link that is not a URL", "URL=photo.png\n", {}, not_fetched},
  };
  Open(CbzPath("pages.cbz"));
  for (const auto &c : refused) {
    SCOPED_TRACE(c.label);
    std::string path = files_.Join("link.url");
    WriteBytes(path, c.text);
    size_t before = server.Requests().size();
    Open(path);
    ExpectPage(0, "Failed to load image from path: " + path + " \xE2\x80\x94 " + c.reason + "; still showing page1.png");
    std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + (long)before, requests.end()), c.requests);
  }

  // The link ends at CR, LF or NUL; "URL=" in any case.
  const struct {
    const char *label;
    std::string text;
  } fetched[] = {
      {"CR LF", "[InternetShortcut]\r\nURL=" + server.Url("/photo.png") + "\r\nIconIndex=0\r\n"},
      {"LF, lower case", "[InternetShortcut]\nurl=" + server.Url("/photo.png") + "\n"},
      {"NUL", "[InternetShortcut]\nUrl=" + server.Url("/photo.png") + std::string(1, '\0') + "junk"},
  };
  std::string reference = ReadBytes(photo + ".rgba");
  for (const auto &c : fetched) {
    SCOPED_TRACE(c.label);
    Open(CbzPath("pages.cbz"));
    std::string path = files_.Join("Photo.URL");
    WriteBytes(path, c.text);
    size_t before = server.Requests().size();
    Open(path);
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(Std(app_state->document->status_message), "");
    EXPECT_EQ(Std(app_state->document->image_path), server.Url("/photo.png"));
    EXPECT_EQ(app_state->document->image_width, 61);
    EXPECT_EQ(app_state->document->image_height, 47);
    EXPECT_EQ(MaxDifference(ReadTexture(), std::vector<u8>(reference.begin(), reference.end())), 0);
    EXPECT_FALSE(app_state->archives->cbz_open) << "the linked image ends the archive";
    std::vector<std::string> requests = server.Requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + (long)before, requests.end()),
              std::vector<std::string>{"/photo.png"});
  }
}

// The open step only starts a link's fetch and returns: the frame goes on while the server
// holds its answer, the previous image stays until the link's image shows, a later open cancels
// a fetch still running, and a fetch is given up at the link's deadline.
TEST_F(AppOpenContainer, LinksAreFetchedBesideTheOpenStep) {
  std::string photo = FixturePath("photo.png");
  LoopbackHttp server({{"/photo.png", ReadBytes(photo)}});
  ASSERT_NE(server.Port(), 0);
  std::string link = files_.Join("photo.url");
  WriteBytes(link, "[InternetShortcut]\r\nURL=" + server.Url("/photo.png") + "\r\n");
  Open(CbzPath("pages.cbz"));

  server.Hold(5000);
  App_OpenPath(S8(link));
  for (int i = 0; i < 10; i++) {
    App_PollPendingOpen();
    usleep(10000);
  }
  EXPECT_EQ(server.Answered(), 0) << "the open step waited for the server";
  EXPECT_TRUE(app_state->document->open_pending);
  EXPECT_EQ(Std(app_state->document->image_path), "page1.png");
  EXPECT_TRUE(app_state->archives->cbz_open);
  server.Release();
  RunOpen();
  std::string reference = ReadBytes(photo + ".rgba");
  EXPECT_EQ(Std(app_state->document->image_path), server.Url("/photo.png"));
  EXPECT_EQ(MaxDifference(ReadTexture(), std::vector<u8>(reference.begin(), reference.end())), 0);
  EXPECT_FALSE(app_state->archives->cbz_open);

  // An archive opened while the link is fetched: the fetch's answer, once it comes, is dropped.
  server.Hold(5000);
  App_OpenPath(S8(link));
  App_PollPendingOpen();
  u64 end = OS_NowMicroseconds() + 30000000;
  while (server.Requests().size() < 2 && OS_NowMicroseconds() < end) usleep(10000);
  ASSERT_EQ(server.Requests().size(), 2u);
  Open(CbzPath("pages.cbz"));
  ExpectPage(0, PageMessage(0));
  server.Release();
  // The answer has gone out before the open step looks at what came of it.
  end = OS_NowMicroseconds() + 30000000;
  while (server.Answered() < 2 && OS_NowMicroseconds() < end) usleep(10000);
  EXPECT_EQ(server.Answered(), 2);
  for (int i = 0; i < 10; i++) App_PollPendingOpen();
  ExpectPage(0, PageMessage(0));

  // A server that holds its answer past the link's deadline: the open fails at the deadline.
  App_SetLinkTimeoutMs(200);
  server.Hold(3000);
  int answered = server.Answered();
  u64 start = OS_NowMicroseconds();
  Open(link);
  u64 took = OS_NowMicroseconds() - start;
  App_SetLinkTimeoutMs(0);
  EXPECT_EQ(server.Answered(), answered) << "the open waited for the held answer";
  EXPECT_LT(took, 2500000u);
  ExpectPage(0, "Failed to load image from path: " + link + " \xE2\x80\x94 its link's fetch took too long; still showing page1.png");
  server.Release();
}

// A start whose image is a link opens the window first: nothing is fetched before the frames.
TEST_F(AppOpenContainer, StartDoesNotFetchALink) {
  LoopbackHttp server({{"/photo.png", ReadBytes(FixturePath("photo.png"))}});
  ASSERT_NE(server.Port(), 0);
  std::string link = files_.Join("start.url");
  WriteBytes(link, "URL=" + server.Url("/photo.png") + "\n");
  App_OpenPath(S8(link));
  App_PollPendingOpenAtStart();
  usleep(50000);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(app_state->document->read_job, nullptr);
  RunOpen();
  EXPECT_EQ(Std(app_state->document->image_path), server.Url("/photo.png"));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/photo.png"});
}

// Pages are taken out of the archive and decoded beside the open step: the page shown stays
// until the next one is ready, steps made meanwhile go on from the page on its way, and pages
// of an archive made here show in order.
TEST_F(AppOpenContainer, PagesAreReadBesideTheOpenStepAndShowInOrder) {
  Open(CbzPath("pages.cbz"));
  PressCtrlJ(0, false);
  EXPECT_TRUE(app_state->document->open_pending) << "the page was decoded in the key's frame";
  EXPECT_EQ(Std(app_state->document->image_path), "page1.png");
  EXPECT_EQ(app_state->archives->cbz_page_index, 0u);
  PressCtrlJ(0, false);
  RunOpen();
  ExpectPage(2, PageMessage(2));

  // Twelve pages of 256 x 192, each a colour of its own, named so that natural order differs
  // from byte order.
  const u32 page_count = 12, w = 256, h = 192;
  Arena *arena = ArenaAllocDefault();
  ZipWriteList list = {};
  auto colour = [](u32 i) { return std::array<u8, 3>{(u8)(20 * i), (u8)(255 - 20 * i), (u8)(90 + 10 * i)}; };
  for (u32 i = 0; i < page_count; i++) {
    std::string pixels;
    for (u32 p = 0; p < w * h; p++) pixels += std::string{(char)colour(i)[0], (char)colour(i)[1], (char)colour(i)[2], (char)255};
    Str8 png = App_EncodePng(arena, w, h, Str8Make(pixels.data(), pixels.size()));
    ASSERT_GT(png.size, 0u);
    Str8 name = PushStr8F(arena, "p%u.png", i + 1);
    Zip_WriteListPush(arena, &list, name, png, i % 2, 1);
  }
  std::string book = files_.Join("book.cbz");
  Str8 zip = Zip_WriteArchive(arena, &list);
  WriteBytes(book, std::string((const char *)zip.str, zip.size));
  ArenaRelease(arena);

  Open(book);
  for (u32 step = 0; step <= page_count; step++) {
    u32 i = step % page_count;
    SCOPED_TRACE(i);
    ASSERT_TRUE(app_state->archives->cbz_open);
    EXPECT_EQ(app_state->archives->cbz_page_index, i);
    EXPECT_EQ(Std(app_state->document->image_path), "p" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(Std(app_state->document->status_message),
              "CBZ " + std::to_string(i + 1) + " / 12 \xE2\x80\x94 p" + std::to_string(i + 1) + ".png");
    std::vector<u8> want;
    for (u32 p = 0; p < w * h; p++) want.insert(want.end(), {colour(i)[0], colour(i)[1], colour(i)[2], 255});
    EXPECT_EQ(MaxDifference(ReadTexture(), want), 0);
    PressCtrlJ(0);
  }
}

// Dropped or pasted bytes named like an archive or a shortcut open as one, from the bytes: no
// file of that name is read.
TEST_F(AppOpenContainer, DroppedArchivesAndShortcutsOpenFromTheirBytes) {
  std::string photo = FixturePath("photo.png");
  LoopbackHttp server({{"/photo.png", ReadBytes(photo)}});
  ASSERT_NE(server.Port(), 0);
  App_OpenBytes(Str8Lit("<dropped-image>.cbz"), S8(ReadBytes(CbzPath("pages.cbz"))));
  RunOpen();
  ExpectPage(0, PageMessage(0));
  PressCtrlJ(0);
  ExpectPage(1, PageMessage(1));

  std::string shortcut = "[InternetShortcut]\r\nURL=" + server.Url("/photo.png") + "\r\n";
  App_OpenBytes(Str8Lit("dropped.url"), S8(shortcut));
  RunOpen();
  EXPECT_EQ(Std(app_state->document->status_message), "");
  EXPECT_EQ(Std(app_state->document->image_path), server.Url("/photo.png"));
  EXPECT_EQ(app_state->document->image_width, 61);
  EXPECT_FALSE(app_state->archives->cbz_open);
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/photo.png"});
}

// A GPU switch brings back what was shown once its pixels have been let go: the archive's page,
// and dropped bytes from the bytes kept (never the made-up name read as a path).
TEST_F(AppOpenContainer, GpuSwitchBringsBackThePageAndDroppedBytes) {
  Open(CbzPath("pages.cbz"));
  PressCtrlJ(0);
  ExpectPage(1, PageMessage(1));
  App_ReleaseDecodedImage();
  ASSERT_TRUE(App_SwitchGpu());
  RunOpen();
  ExpectPage(1, PageMessage(1));

  std::string photo = FixturePath("photo.png");
  App_OpenBytes(Str8Lit(APP_DROPPED_IMAGE_NAME), S8(ReadBytes(photo)));
  RunOpen();
  App_ReleaseDecodedImage();
  ASSERT_TRUE(App_SwitchGpu());
  RunOpen();
  EXPECT_TRUE(app_state->document->has_image);
  EXPECT_EQ(Std(app_state->document->image_path), APP_DROPPED_IMAGE_NAME);
  EXPECT_EQ(Std(app_state->document->status_message), "");
  std::string reference = ReadBytes(photo + ".rgba");
  EXPECT_EQ(MaxDifference(ReadTexture(), std::vector<u8>(reference.begin(), reference.end())), 0);
}

// The program started on a link whose server holds its answer, and on an archive: the window
// shows before anything is fetched, and closing it ends the program at once, the fetch or the
// page still under way.
TEST(AppOpenContainerProgram, WindowShowsFirstAndClosingEndsTheProgram) {
  wm_display::DisplayLock display_lock;
  xcb_connection_t *driver = getenv("DISPLAY") ? wm_display::DriverConnect() : nullptr;
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  LoopbackHttp server({{"/photo.png", ReadBytes(FixturePath("photo.png"))}});
  ASSERT_NE(server.Port(), 0);
  // Held far longer than the program may take to end: an end that waited for the fetch shows.
  server.Hold(120000);
  TestTempFolder root;
  std::string runtime = root.Join("runtime");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  std::string link = root.Join("held.url");
  WriteBytes(link, "URL=" + server.Url("/photo.png") + "\n");
  for (const std::string &path : {link, CbzPath("pages.cbz")}) {
    SCOPED_TRACE(path);
    pid_t pid = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {path});
    ASSERT_GT(pid, 0);
    xcb_window_t window = XCB_NONE;
    u64 end = OS_NowMicroseconds() + 60000000ull;
    while (!window && OS_NowMicroseconds() < end) {
      window = app_test::WindowOfProcess(driver, pid);
      if (!window) usleep(20000);
    }
    EXPECT_NE(window, (xcb_window_t)XCB_NONE);
    EXPECT_EQ(server.Answered(), 0);
    if (window) app_test::SendClose(driver, window);
    // Ended while the link's answer is still held; the limit (far below the hold) only ends a
    // program that waits.
    EXPECT_EQ(app_test::WaitExit(pid, window ? 20000 : 0), 0) << "the program did not end within 20 s of the close";
    EXPECT_EQ(server.Answered(), 0) << "the program's end waited for the held answer";
  }
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/photo.png"});
}

}  // namespace app_open_container_test
