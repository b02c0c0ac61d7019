// A PDF page renders in the decode job on the lanes: frames go on while it runs, and the next
// open replaces it. Needs an X display (Xvfb).
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "app_decode_support.h"
#include "app_test_support.h"
#include "apps/orlet/document/document_state.h"
#include "tests/tw_wm/wm_display.h"
#include "lane_test_support.h"
#include "tw_protocols/pdf/pdf_render.h"
#include "tw_protocols/raster/raster_view.h"

using namespace app_open_support;

namespace app_pdf_job_test {

using AppPdfJob = app_decode_support::AppDocument;

// A Letter page of many full-page fills: seconds of drawing.
std::string SlowPdf(int fills) {
  std::string content;
  for (int i = 0; i < fills; i += 1) content += (i & 1) ? "0 0 1 rg 0 0 612 792 re f\n" : "1 0 0 rg 0 0 612 792 re f\n";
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

// Processor time, in clock ticks, that the process's lanes have spent so far.
u64 LaneTicks(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  u64 ticks = 0;
  DIR *dir = opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string task = tasks + "/" + entry->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name.rfind("async_thread", 0) != 0) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    // After the name in parentheses: state, then ten fields, then user and system time.
    size_t at = stat.rfind(')');
    if (at == std::string::npos) continue;
    std::istringstream fields(stat.substr(at + 1));
    std::string field;
    for (int i = 0; i < 11; i += 1) fields >> field;
    u64 user = 0, system = 0;
    if (fields >> user >> system) ticks += user + system;
  }
  closedir(dir);
  return ticks;
}

TEST_F(AppPdfJob, APngOpenedWhileASlowPageRendersReplacesIt) {
  lane_test::StartLanes(2);
  ASSERT_GE(Async_LaneCount(), 1u);
  std::string pdf = SlowPdf(40000);
  u64 entries = App_PdfEntryCount();
  App_OpenBytes(Str8Lit("slow.pdf"), S8(pdf));
  // Frames run on while the page draws: on this thread the first one would not return until
  // the page was done.
  for (int frame = 0; frame < 10; frame += 1) App_PollPendingOpen();
  EXPECT_EQ(App_PdfEntryCount(), entries + 1);
  EXPECT_TRUE(app_state->document->decode_in_flight);
  EXPECT_FALSE(app_state->document->has_image);

  std::string png = FixturePath("photo.png");
  App_OpenPath(S8(png));
  // The cache cancels a creation nobody has asked for over a while of frames: the update tick
  // moves with each one.
  ASSERT_TRUE(lane_test::WaitFor([] {
    App_PollPendingOpen();
    AdvanceUpdateTicks(1);
    return !app_state->document->open_pending;
  }, 60));
  ExpectInstalled(png, 61, 47);
  // The page was cancelled rather than drawn to its end.
  RasterArtifact *page = (RasterArtifact *)(uintptr_t)AC_Peek(PDF_ArtifactCompute_FirstPage, S8(pdf)).u64s[0];
  EXPECT_TRUE(!page || !Raster_ViewSnapshot(&page->view).valid);
  Async_Shutdown();
}

// The program opened on a page that would draw for minutes: the desktop's close request ends
// it, the page stopped through its cancel word rather than drawn to its end. The wait is a
// generous bound on a loaded machine, not a measure of speed.
TEST(AppPdfJobProgram, ClosingTheWindowWhileAPageRendersEndsTheProgram) {
  xcb_connection_t *driver = wm_display::DriverConnect();
  if (!driver) GTEST_SKIP() << "no X display (scripts/test.sh starts Xvfb)";
  wm_display::DisplayLock display_lock;
  TestTempFolder root;
  std::string runtime = root.Join("runtime");
  mkdir(runtime.c_str(), 0700);
  std::string path = root.Join("slow.pdf");
  std::ofstream(path, std::ios::binary) << SlowPdf(100000);
  pid_t child = app_test::SpawnProgram(root.Path(), runtime, root.Path(), {"--clean", path});
  xcb_window_t window = XCB_NONE;
  u64 start = OS_NowMicroseconds();
  while (!window && OS_NowMicroseconds() - start < 60000000ull) {
    usleep(50000);
    window = app_test::WindowOfProcess(driver, child);
  }
  ASSERT_NE(window, (xcb_window_t)XCB_NONE);
  // The page is under way once the lanes have drawn for a tenth of a second of processor time;
  // the whole page takes several times that.
  const u64 tenth_second = (u64)sysconf(_SC_CLK_TCK) / 10;
  while (LaneTicks(child) < tenth_second && OS_NowMicroseconds() - start < 60000000ull) usleep(10000);
  EXPECT_GE(LaneTicks(child), tenth_second);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the program ended before it was closed";
  app_test::SendClose(driver, window);
  EXPECT_EQ(app_test::WaitExit(child, 20000), 0);
}

}  // namespace app_pdf_job_test
