// Decode jobs on lavapipe, in-process: each case opens through the open step, the texture calls
// are counted by a stand-in and the texture is read back. Needs an X display (Xvfb).
#include <unistd.h>

#include <algorithm>
#include <map>

#include "app_decode_support.h"
#include "apps/orlet/document/document_state.h"
#include "tw_os/os_time.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_ui/widgets/ui_widgets.h"

using namespace app_open_support;

namespace app_decode_test {

using AppDecode = app_decode_support::AppDocument;

TEST_F(AppDecode, SameFileTwiceInstallsFromTheCacheWithOneTexture) {
  std::string path = FixturePath("photo.png");
  std::string reference = ReadBytes(path + ".rgba");
  OpenFixture("photo.png");
  ExpectInstalled(path, 61, 47);
  std::vector<u8> first = ReadTexture();
  EXPECT_EQ(MaxDifference(first, std::vector<u8>(reference.begin(), reference.end())), 0);
  u8 *pixels = app_state->document->decoded_image.pixels;
  EXPECT_NE(app_state->document->decoded_access, nullptr) << "a still image stays pinned in the cache";
  EXPECT_EQ(app_state->document->image_format, (u32)RasterFormat_Png);
  EXPECT_EQ(app_state->document->channels, 4u);
  EXPECT_EQ(app_state->document->file_size, (u64)ReadBytes(path).size());
  EXPECT_EQ(app_state->document->source_bytes.size, (u64)ReadBytes(path).size());

  OpenFixture("photo.png");
  ExpectInstalled(path, 61, 47);
  // The cached decode itself: the same pixels, not a second decode of them.
  EXPECT_EQ(app_state->document->decoded_image.pixels, pixels);
  EXPECT_EQ(texture_calls.allocs, 1u);
  EXPECT_EQ(MaxDifference(ReadTexture(), first), 0);
}

TEST_F(AppDecode, ProgressiveJpegFirstPassKeptThenOneFullUploadAtTheEnd) {
  std::string bytes = ReadBytes(FixturePath("progressive.jpg"));
  int w = 0, h = 0;
  std::vector<u8> reference = RgbaFromPpm(ReadBytes(FixturePath("progressive.jpg.ppm")), &w, &h);
  ASSERT_EQ(w, 96);
  App_OpenBytes(Str8Lit("progressive.jpg"), S8(bytes));
  std::vector<u8> first_pass;
  u32 frames = 0, frames_after_first = 0;
  b32 changed_before_end = 0;
  while (app_state->document->open_pending && frames < 10000) {
    size_t calls = texture_calls.updates.size();
    App_PollPendingOpen();
    frames += 1;
    if (!app_state->document->open_pending) break;
    if (texture_calls.updates.size() != calls && first_pass.empty()) {
      first_pass = ReadTexture();  // shown as soon as its rows arrived
      continue;
    }
    if (!first_pass.empty()) {
      frames_after_first += 1;
      if (MaxDifference(ReadTexture(), first_pass) != 0) changed_before_end = 1;
    }
  }
  ExpectInstalled("progressive.jpg", 96, 72);
  ASSERT_FALSE(first_pass.empty());
  EXPECT_GT(frames_after_first, 1u) << "later passes take frames of their own";
  EXPECT_FALSE(changed_before_end) << "the first pass stays on screen while later passes decode";
  // Two uploads in all, each the whole image from the top: the first pass and the end.
  ASSERT_EQ(texture_calls.updates.size(), 2u);
  for (const GPU_Rect &r : texture_calls.updates) {
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 0);
    EXPECT_EQ(r.x1, 96);
    EXPECT_EQ(r.y1, 72);
  }
  std::vector<u8> final_pixels = ReadTexture();
  EXPECT_GT(MaxDifference(first_pass, final_pixels), 2);
  EXPECT_LE(MaxDifference(final_pixels, reference), 2);
  EXPECT_EQ(app_state->document->image_format, (u32)RasterFormat_Jpeg);
  EXPECT_EQ(texture_calls.allocs, 1u);
}

// A progressive JPEG of more rows than one upload carries (2400 x 1800 is 16 MiB of RGBA, two
// uploads' worth) is uploaded again from the top once at the end, paced over polls, and installs.
TEST_F(AppDecode, LargeProgressiveJpegEndsInOneFullUploadPacedOverPolls) {
  std::string path = root_.Join("large_progressive.jpg");
  std::string make = "/usr/bin/python3 -c \"import sys, numpy; from PIL import Image; "
                     "y, x = numpy.mgrid[0:1800, 0:2400]; "
                     "g = numpy.stack([x % 256, y % 256, (x + y) // 7 % 256], -1).astype(numpy.uint8); "
                     "Image.fromarray(g).save(sys.argv[1], quality=90, progressive=True)\" " + path;
  ASSERT_EQ(system(make.c_str()), 0);
  const i32 w = 2400, h = 1800;
  const u32 polls_per_upload = (u32)((h + APP_UPLOAD_CAP_BYTES / (w * 4) - 1) / (APP_UPLOAD_CAP_BYTES / (w * 4)));
  App_OpenPath(S8(path));
  // Once the decode is finished nothing is left but the upload: a few polls, not an endless
  // run of them.
  u32 polls_after_finish = 0;
  u64 deadline = OS_NowMicroseconds() + 60000000;
  while (app_state->document->open_pending && polls_after_finish <= polls_per_upload + 2 && OS_NowMicroseconds() < deadline) {
    ImageDecodeJob *job = app_state->document->decode_job;
    b32 finished = job && job->view.finished;
    App_PollPendingOpen();
    polls_after_finish += finished;
  }
  ExpectInstalled(path, w, h);
  EXPECT_LE(polls_after_finish, polls_per_upload + 2);
  // The last upload reached the bottom row.
  ASSERT_FALSE(texture_calls.updates.empty());
  EXPECT_EQ(texture_calls.updates.back().y1, h);
}

// Where the device samples the decode's own rows, a later pass lands on screen wherever the image
// is drawn again; each pass announces its rows, so every place that shows them redraws.
static u32 in_place_textures;
static GPU_Texture CountingAllocOver(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context) {
  GPU_Texture texture = GPU_TextureAllocOverPixels(size, pixels, byte_count, released, context);
  in_place_textures += texture != 0;
  return texture;
}

TEST_F(AppDecode, ProgressiveJpegOverItsDecodeRowsAnnouncesEveryPass) {
  // Bytes of their own, so that no decode an earlier test left in the cache stands in for this one.
  std::string bytes = ReadBytes(FixturePath("progressive.jpg")) + "in place";
  app_texture_ops.alloc_over = CountingAllocOver;
  in_place_textures = 0;
  App_OpenBytes(Str8Lit("progressive.jpg"), S8(bytes));
  // The rows announced while each pass was the newest seen.
  std::map<i32, std::vector<bool>> announced;
  u32 frames = 0;
  while (app_state->document->open_pending && frames < 10000) {
    size_t calls = texture_calls.updates.size();
    App_PollPendingOpen();
    frames += 1;
    std::vector<bool> &rows = announced[app_state->document->last_pass_seen];
    rows.resize(72);
    for (size_t i = calls; i < texture_calls.updates.size(); i += 1) {
      for (i32 y = texture_calls.updates[i].y0; y < texture_calls.updates[i].y1; y += 1) rows[y] = true;
    }
  }
  ExpectInstalled("progressive.jpg", 96, 72);
  if (in_place_textures == 0) GTEST_SKIP() << "the adapter samples no host rows in place";
  u32 passes_after_first = 0;
  for (auto &[pass, rows] : announced) {
    if (pass < 1) continue;
    passes_after_first += pass > 1;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), true), 72) << "pass " << pass;
  }
  EXPECT_GT(passes_after_first, 0u) << "later passes were seen while the decode ran";
}

TEST_F(AppDecode, LargePngUploadsRowsInOrderInCallsOfAtMost8MiB) {
  OpenFixture("big.png");
  ExpectInstalled(FixturePath("big.png"), 4000, 3000);
  ASSERT_GT(texture_calls.updates.size(), 5u);
  i32 next_row = 0;
  for (const GPU_Rect &r : texture_calls.updates) {
    EXPECT_EQ(r.y0, next_row);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 4000);
    next_row = r.y1;
  }
  EXPECT_EQ(next_row, 3000);
  EXPECT_LE(texture_calls.largest_update, (u64)MB(8));
  std::vector<u8> pixels = ReadTexture();
  ASSERT_EQ(pixels.size(), (size_t)4000 * 3000 * 4);
  for (int y : {0, 1, 523, 524, 1500, 2999}) {
    const u8 *p = &pixels[((size_t)y * 4000 + 3999) * 4];
    EXPECT_EQ(p[0], (u8)(y & 255)) << y;
    EXPECT_EQ(p[3], 255) << y;
  }
}

TEST_F(AppDecode, SmallestAndOversizedImages) {
  // In memory it installs in the frame that starts its decode.
  std::string one = ReadBytes(FixturePath("one.png"));
  App_OpenBytes(Str8Lit("one.png"), S8(one));
  App_PollPendingOpen();
  ExpectInstalled("one.png", 1, 1);
  OpenFixture("one.png");
  ExpectInstalled(FixturePath("one.png"), 1, 1);
  EXPECT_EQ(app_state->document->frame_count, 1u);
  EXPECT_FALSE(app_state->document->playing);
  std::vector<u8> pixel = ReadTexture();
  EXPECT_EQ(pixel, (std::vector<u8>{12, 34, 56, 200}));

  // Beyond the side limit: no texture is made, the request fails naming the limit (the message
  // names the file without its folder, which would push the reason out of the status bar), the
  // 1 x 1 image stays.
  u32 allocs = texture_calls.allocs;
  std::string wide = FixturePath("too_wide.png");
  App_OpenPath(S8(wide));
  RunOpen();
  EXPECT_EQ(texture_calls.allocs, allocs);
  EXPECT_EQ(Std(app_state->document->status_message),
            "Failed to load image from path: too_wide.png \xE2\x80\x94 the image is too large (20000 \xC3\x97 1 "
            "pixels; PNG images may have at most 268,435,456 pixels and 16,384 a side); still showing one.png");
  EXPECT_EQ(GPU_TextureSize(app_state->document->image_texture), 1ull | (1ull << 32));
  EXPECT_FALSE(app_state->document->open_pending);
}

// The new image's texture cannot be made: its open fails, the image before it stays with its
// whole document, and the next open starts afresh.
TEST_F(AppDecode, ATextureThatCannotBeMadeFailsOnlyItsOwnOpen) {
  OpenFixture("one.png");
  ExpectInstalled(FixturePath("one.png"), 1, 1);
  std::string photo = FixturePath("photo.png");
  texture_calls.fail_alloc = 1;
  App_OpenPath(S8(photo));
  RunOpen();
  texture_calls.fail_alloc = 0;
  EXPECT_EQ(Std(app_state->document->status_message),
            "Failed to load image from path: " + photo + " \xE2\x80\x94 the GPU could not hold the image; still showing one.png");
  EXPECT_TRUE(app_state->document->has_image);
  EXPECT_EQ(Std(app_state->document->image_path), FixturePath("one.png"));
  EXPECT_EQ(Std(app_state->document->mime_type), "image/png");
  EXPECT_GT(app_state->document->source_bytes.size, 0u);
  EXPECT_EQ(GPU_TextureSize(app_state->document->image_texture), 1ull | (1ull << 32));
  OpenFixture("photo.png");
  ExpectInstalled(photo, 61, 47);
}

TEST_F(AppDecode, ApngOfOneFrameIsStillOfThreePlays) {
  ASSERT_EQ(Raster_SniffFormat(S8(ReadBytes(FixturePath("apng_one.png")))), (RasterFormat)RasterFormat_Apng);
  OpenFixture("apng_one.png");
  ExpectInstalled(FixturePath("apng_one.png"), 16, 12);
  EXPECT_EQ(app_state->document->frame_count, 1u);
  EXPECT_FALSE(app_state->document->playing);
  OpenFixture("apng_three.png");
  ExpectInstalled(FixturePath("apng_three.png"), 16, 12);
  EXPECT_EQ(app_state->document->frame_count, 3u);
  EXPECT_TRUE(app_state->document->playing);
  // An animation is copied out of the cache: nothing pins the entry.
  EXPECT_EQ(app_state->document->decoded_access, nullptr);
  EXPECT_NE(app_state->document->decoded_arena, nullptr);
  std::vector<u8> shown = ReadTexture();
  ASSERT_EQ(shown.size(), (size_t)16 * 12 * 4);
  EXPECT_EQ(shown[0], 255);  // frame 0 is red
  EXPECT_EQ(shown[1], 0);
}

// A 24-bit BMP of 1800 x 1800: 9,720,054 bytes.
std::string NineMebibyteBmp() {
  const u32 w = 1800, h = 1800, row = w * 3, size = 54 + row * h;
  std::string bmp(size, '\0');
  auto put32 = [&](size_t at, u32 v) { memcpy(&bmp[at], &v, 4); };
  auto put16 = [&](size_t at, u16 v) { memcpy(&bmp[at], &v, 2); };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, size), put32(10, 54), put32(14, 40), put32(18, w), put32(22, h);
  put16(26, 1), put16(28, 24), put32(34, row * h);
  for (u32 i = 54; i < size; i++) bmp[i] = (char)(i % 251);
  return bmp;
}

// Above 8 MiB a file's source is not kept (it is read again from the file); bytes that are no
// file, dropped or pasted, are kept whatever their size, since nothing else brings them back.
TEST_F(AppDecode, NineMebibytesKeepSourceBytesOnlyWithoutAFile) {
  std::string bmp = NineMebibyteBmp();
  ASSERT_GT(bmp.size(), (size_t)MB(9));
  TestTempFolder files;
  std::string path = files.Join("big.bmp");
  WriteBytes(path, bmp);
  App_OpenPath(S8(path));
  RunOpen();
  ExpectInstalled(path, 1800, 1800);
  EXPECT_EQ(app_state->document->source_bytes.size, 0u);
  EXPECT_FALSE(app_state->document->source_from_clipboard);
  EXPECT_EQ(app_state->document->file_size, (u64)bmp.size());

  const char *names[] = {"big.bmp", APP_CLIPBOARD_IMAGE_NAME};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    App_OpenBytes(Str8C(name), S8(bmp));
    RunOpen();
    ExpectInstalled(name, 1800, 1800);
    EXPECT_EQ(app_state->document->source_from_clipboard, std::string(name) == APP_CLIPBOARD_IMAGE_NAME);
    ASSERT_EQ(app_state->document->source_bytes.size, (u64)bmp.size());
    EXPECT_EQ(memcmp(app_state->document->source_bytes.str, bmp.data(), bmp.size()), 0);
    EXPECT_EQ(Std(app_state->document->mime_type), "image/bmp");
  }
}

TEST_F(AppDecode, GpuSwitchBringsTheImageBackWithoutTheFile) {
  TestTempFolder files;
  std::string path = files.Join("photo.png");
  WriteBytes(path, ReadBytes(FixturePath("photo.png")));
  App_OpenPath(S8(path));
  RunOpen();
  ExpectInstalled(path, 61, 47);
  std::vector<u8> before = ReadTexture();
  ASSERT_EQ(unlink(path.c_str()), 0);

  EXPECT_TRUE(App_SwitchGpu());
  EXPECT_FALSE(app_state->document->open_pending) << "the file is not read again";
  EXPECT_TRUE(app_state->document->has_image);
  ASSERT_NE(app_state->document->image_texture, 0u);
  EXPECT_EQ(MaxDifference(ReadTexture(), before), 0);
  EXPECT_EQ(Std(app_state->document->image_path), path);
}

TEST_F(AppDecode, NewOpenCancelsTheRunningDecodeWhichIsAskedForAgainLater) {
  // Bytes of their own (a trailing byte after the end chunk), so no earlier test's decode of
  // the file is still in the cache.
  std::string big = ReadBytes(FixturePath("big.png")) + "\n";
  App_OpenBytes(Str8Lit("big.png"), S8(big));
  for (int i = 0; i < 3; i++) App_PollPendingOpen();
  ASSERT_TRUE(app_state->document->decode_in_flight);
  i32 partial = app_state->document->rows_uploaded;
  EXPECT_LT(partial, 3000);
  EXPECT_NE(app_state->document->displayed_pixels, nullptr) << "the first rows are on screen";
  Raster_ArtifactComputeFn *kind = Raster_ArtifactMakerFromFormat(RasterFormat_Png);
  ASSERT_FALSE(AC_ArtifactIsZero(AC_Peek(kind, S8(big)))) << "its creation runs";

  // Bytes in memory install within a frame or two, while the old creation stays far from done.
  std::string photo = ReadBytes(FixturePath("photo.png"));
  App_OpenBytes(Str8Lit("photo.png"), S8(photo));
  // The cancelled decode's rows are no longer pointed at: once unpinned they may be released.
  EXPECT_EQ(app_state->document->displayed_pixels, nullptr);
  EXPECT_EQ(app_state->document->decoded_pixels, nullptr);
  RunOpen();
  ExpectInstalled("photo.png", 61, 47);
  std::string reference = ReadBytes(FixturePath("photo.png.rgba"));
  EXPECT_EQ(MaxDifference(ReadTexture(), std::vector<u8>(reference.begin(), reference.end())), 0);

  // Unpinned and idle for the cache's 2 s, the old creation is cancelled: it stops running
  // without having completed. (The tick that stops it is the only one run here.)
  b32 stopped = 0;
  u64 deadline = OS_NowMicroseconds() + 10000000;
  usleep(2100000);
  while (!stopped && OS_NowMicroseconds() < deadline) {
    AdvanceUpdateTicks(3);
    AC_AsyncTick();
    stopped = AC_ArtifactIsZero(AC_Peek(kind, S8(big)));
    if (!stopped) usleep(20000);
  }
  ASSERT_TRUE(stopped);
  u32 pending = 0;
  AC_ArtifactParams params = {};
  params.create = kind;
  params.destroy = Raster_ArtifactDestroy;
  params.generation = 1;
  params.idle_time_us = APP_DECODE_IDLE_US;
  params.pending_out = &pending;
  params.flags = AC_Flag_HighPriority;
  AC_ArtifactFromKey(0, S8(big), &params, OS_NowMicroseconds());
  EXPECT_EQ(pending, 1u) << "cancelled, not completed: a request queues it again";

  // Asked for again, the cancelled entry is queued anew and the image installs whole.
  App_OpenBytes(Str8Lit("big.png"), S8(big));
  RunOpen();
  ExpectInstalled("big.png", 4000, 3000);
  std::vector<u8> pixels = ReadTexture();
  ASSERT_EQ(pixels.size(), (size_t)4000 * 3000 * 4);
  EXPECT_EQ(pixels[((size_t)2999 * 4000) * 4], (u8)(2999 & 255));
}

}  // namespace app_decode_test

namespace app_decode_test {

// A creation that sees its cancel word reports itself cancelled; the job that still wants it
// asks for it again and installs the image, never taking the cancel for a failure (JPEG's step
// marks its view finished and invalid when it sees the word itself).
TEST_F(AppDecode, CancelledCreationOfTheRunningJobIsAskedForAgain) {
  struct Case {
    const char *fixture;
    i32 w, h;
  };
  for (const Case &c : {Case{"progressive.jpg", 96, 72}, Case{"big.png", 4000, 3000}}) {
    SCOPED_TRACE(c.fixture);
    std::string bytes = ReadBytes(FixturePath(c.fixture)) + "cancel";
    App_OpenBytes(Str8Lit("cancelled"), S8(bytes));
    App_PollPendingOpen();
    App_PollPendingOpen();
    ASSERT_TRUE(app_state->document->decode_in_flight);
    ImageDecodeJob *job = app_state->document->decode_job;
    ASSERT_NE(job->ref.entry, nullptr);
    __atomic_store_n(&job->ref.entry->cancel_word, 1u, __ATOMIC_RELEASE);
    RunOpen();
    ExpectInstalled("cancelled", c.w, c.h);
  }
  int w = 0, h = 0;
  std::vector<u8> reference = RgbaFromPpm(ReadBytes(FixturePath("progressive.jpg.ppm")), &w, &h);
  std::string bytes = ReadBytes(FixturePath("progressive.jpg")) + "cancel";
  App_OpenBytes(Str8Lit("again"), S8(bytes));
  RunOpen();
  EXPECT_LE(MaxDifference(ReadTexture(), reference), 2);
}

}  // namespace app_decode_test

namespace app_decode_test {

// An archive that is no zip and a shortcut without a link fail, each with its message, and leave
// the image shown.
TEST_F(AppDecode, UnreadableContainersFailWithTheirMessages) {
  TestTempFolder files;
  std::string photo = FixturePath("photo.png");
  OpenFixture("photo.png");
  ExpectInstalled(photo, 61, 47);
  const struct {
    const char *name;
    const char *message;
  } cases[] = {{"book.cbz", "Not a readable CBZ (no image pages)"}, {"link.URL", 0}};
  for (const auto &c : cases) {
    std::string path = files.Join(c.name);
    WriteBytes(path, "x");
    App_OpenPath(S8(path));
    RunOpen();
    EXPECT_EQ(Std(app_state->document->status_message),
              c.message ? c.message
                        : "Failed to load image from path: " + path + " \xE2\x80\x94 the shortcut holds no link; still showing photo.png");
    EXPECT_TRUE(app_state->document->has_image) << "the image shown stays";
    EXPECT_EQ(Std(app_state->document->image_path), photo);
  }
  std::string reference = ReadBytes(photo + ".rgba");
  EXPECT_EQ(MaxDifference(ReadTexture(), std::vector<u8>(reference.begin(), reference.end())), 0);
}

// Each kind of file that does not open says why, and which picture the window shows after it: the
// image before, by its name, or the rows of a cut file that arrived. A file its decoder refuses
// names what it uses that is left out, or that it is too large with the limit it passes (every
// decoder with the pixel limits, each file under limits/ made by its script). The strip's file
// name is the shown image's.
TEST_F(AppDecode, AFailedOpenSaysWhyAndWhichImageIsShown) {
  std::string photo = FixturePath("photo.png");
  const std::string dash = " \xE2\x80\x94 ";
  auto too_large = [](const char *format, const char *size) {
    return std::string("the image is too large (") + size + " pixels; " + format +
           " images may have at most 268,435,456 pixels and 16,384 a side)";
  };
  const char *square = "20000 \xC3\x97 20000";
  struct Case {
    const char *name;  // under app/failed, or under the fixtures when it names a folder
    std::string reason;
    bool rows_shown;  // the cut file's rows replaced the image before
  } cases[] = {
      {"empty.png", "the file is empty", false},
      {"text.jpg", "not an image of any known type", false},
      {"cut_header.png", "PNG data truncated at byte 20", false},
      {"cut_pixels.png", "PNG data truncated at byte 600", false},  // too small for a row to arrive first
      {"cut_scan.jpg", "JPEG data truncated at byte 1634", true},
      {"damaged.png", "damaged or unsupported PNG data", false},
      {"avif/depth12.avif", "12-bit AVIF is not supported", false},
      {"avif/big_4001x2000.avif",
       "the image is too large (4001 \xC3\x97 2000 pixels; AVIF pictures may have at most 8,000,000 pixels and 16,384 "
       "a side)",
       false},
      {"tga/tga_cmap.tga", "colour-mapped TGA is not supported", false},
      {"tga/tga16_rle.tga", "16-bit TGA is not supported", false},
      {"limits/20000x20000.png", too_large("PNG", square), false},
      {"limits/20000x20000.jpg", too_large("JPEG", square), false},
      {"limits/20000x20000.gif", too_large("GIF", square), false},
      {"limits/20000x20000.bmp", too_large("BMP", square), false},
      {"limits/20000x20000.tif", too_large("TIFF", square), false},
      {"limits/20000x20000.webp", too_large("WebP", square), false},
      {"limits/20000x20000.qoi", too_large("QOI", square), false},
      {"limits/16385x16384.psd", too_large("PSD", "16385 \xC3\x97 16384"), false},
      {"heif/big_3000x2700.heic",
       "the image is too large (3000 \xC3\x97 2700 pixels; HEIC pictures may have at most 8,000,000 pixels and 16,384 "
       "a side)",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OpenFixture("photo.png");
    ExpectInstalled(photo, 61, 47);
    std::string path = std::string(c.name).find('/') != std::string::npos ? std::string(ORLET_FIXTURES_DIR) + "/" + c.name
                                           : FixturePath((std::string("failed/") + c.name).c_str());
    App_OpenPath(S8(path));
    RunOpen();
    std::string shown = c.rows_shown ? "; the rows that arrived are shown" : "; still showing photo.png";
    std::string message = "Failed to load image from path: " + path + dash + c.reason + shown;
    // A message past what the status bar shows names the file without its folder.
    if (message.size() > UI_APP_MESSAGE_TEXT_CAP - 1) {
      message = "Failed to load image from path: " + path.substr(path.rfind('/') + 1) + dash + c.reason + shown;
    }
    EXPECT_EQ(Std(app_state->document->status_message), message);
    EXPECT_TRUE(app_state->document->has_image);
    EXPECT_EQ(Std(app_state->document->image_path), c.rows_shown ? path : photo);
  }
}

}  // namespace app_decode_test

namespace app_decode_test {
namespace {

// A one-page Letter document holding a red square.
std::string LetterPdf() {
  std::string content = "1 0 0 rg 72 72 144 144 re f";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); i++) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t o : at) {
    char row[32];
    snprintf(row, sizeof(row), "%010zu 00000 n \n", o);
    out += row;
  }
  return out + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

}  // namespace

TEST_F(AppDecode, PdfFirstPageOpensByPathAndFromTheClipboard) {
  std::string pdf = LetterPdf();
  TestTempFolder files;
  std::string path = files.Join("letter.pdf");
  WriteBytes(path, pdf);
  App_OpenPath(S8(path));
  RunOpen();
  ExpectInstalled(path, 816, 1056);

  App_OpenBytes(Str8Lit(APP_CLIPBOARD_IMAGE_NAME), S8(pdf));
  RunOpen();
  ExpectInstalled(APP_CLIPBOARD_IMAGE_NAME, 816, 1056);
  // The square lands 96 pixels in from the left and from the bottom.
  std::vector<u8> px = ReadTexture();
  ASSERT_EQ(px.size(), 4u * 816 * 1056);
  const u8 *inside = &px[4 * ((1056 - 100) * 816 + 100)];
  const u8 *outside = &px[4 * (100 * 816 + 100)];
  EXPECT_EQ(inside[0], 255);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(outside[1], 255);
}

// The JPEG inside is decoded on the opening thread, never by a wait on the artifact cache.
TEST_F(AppDecode, PdfHoldingAJpegOpens) {
  std::string pdf = ReadBytes(std::string(ORLET_FIXTURES_DIR) + "/pdf/img_jpeg_baseline.pdf");
  ASSERT_FALSE(pdf.empty());
  TestTempFolder files;
  std::string path = files.Join("photo.pdf");
  WriteBytes(path, pdf);
  App_OpenPath(S8(path));
  RunOpen();
  ExpectInstalled(path, 64, 48);
}

}  // namespace app_decode_test

namespace app_decode_test {

TEST_F(AppDecode, ReleasingAPastedStillDropsThePixelsItsPinHeld) {
  std::string bytes = ReadBytes(FixturePath("photo.png"));
  App_OpenBytes(Str8Lit(APP_CLIPBOARD_IMAGE_NAME), S8(bytes));
  RunOpen();
  ExpectInstalled(APP_CLIPBOARD_IMAGE_NAME, 61, 47);
  ASSERT_TRUE(app_state->document->source_from_clipboard);
  ASSERT_NE(app_state->document->decoded_access, nullptr);
  ASSERT_NE(app_state->document->decoded_pixels, nullptr);
  App_ReleaseDecodedImage();
  // Unpinned, the cache may evict them at any moment: nothing may point at them any more.
  EXPECT_EQ(app_state->document->decoded_pixels, nullptr);
  EXPECT_EQ(app_state->document->displayed_pixels, nullptr);
  EXPECT_FALSE(app_state->document->source_from_clipboard);
  EXPECT_TRUE(app_state->document->has_image) << "the texture still shows it";
}

}  // namespace app_decode_test
