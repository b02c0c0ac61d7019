// Links from dragged web content: srcset weights and order, resolving against the page,
// entities, the browsers' URL formats, URI lists with their file-host rule, internet
// shortcuts and desktop links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_temp_folder.h"
#include "tw_base/fmt.h"
#include "tw_os/os_drop.h"

namespace drop_links_test {

// Holds one test's arena and releases it when the test body returns, early returns from ASSERT
// included, so the strings the parsers push into it stay readable up to the last check.
struct Arenas {
  Arena *arena = ArenaAllocDefault();
  ~Arenas() { ArenaRelease(arena); }
};

// Copies the links in the set's own order, so comparing with a vector checks order, number and
// text at once.
static std::vector<std::string> Links(const OS_W32_DropUrlSet &set) {
  std::vector<std::string> out;
  for (u32 i = 0; i < set.count; i += 1) out.push_back(TestStdString(set.links[i]));
  return out;
}

// Begins with an empty set on each call, so links from an earlier case count neither as duplicates
// nor toward a cap. An empty page means there is nothing to resolve relative links against.
static std::vector<std::string> HtmlLinks(Arena *arena, const std::string &html, const std::string &page) {
  OS_W32_DropUrlSet set = {};
  OS_W32_HtmlImageUrls(arena, &set, TestStr8(html), TestStr8(page));
  return Links(set);
}

TEST(DropLinks, SrcsetOrderWeightsAndCaps) {
  Arenas a;
  // Widths before densities before the plain src.
  EXPECT_EQ(HtmlLinks(a.arena,
                      "<img src=\"https://s/src.png\" srcset=\"https://s/480.png 480w, https://s/800.png 800w, "
                      "https://s/x15.png 1.5x\">",
                      ""),
            (std::vector<std::string>{"https://s/800.png", "https://s/480.png", "https://s/x15.png", "https://s/src.png"}));
  // Seven srcset links keep the six heaviest.
  std::string seven = "<img srcset='";
  // Widths run from 100w to 700w, lightest first, so the link to drop is the one that came first:
  // keeping the first six would leave 1.png in and 7.png out. The list also ends in a comma with
  // nothing behind it.
  for (int w = 1; w <= 7; w += 1) seven += "https://s/" + std::to_string(w) + ".png " + std::to_string(w * 100) + "w,";
  seven += "'>";
  EXPECT_EQ(HtmlLinks(a.arena, seven, ""),
            (std::vector<std::string>{"https://s/7.png", "https://s/6.png", "https://s/5.png", "https://s/4.png",
                                      "https://s/3.png", "https://s/2.png"}));
  // A link listed twice keeps its heavier weight, once.
  EXPECT_EQ(HtmlLinks(a.arena, "<img srcset=\"https://s/a.png 100w, https://s/b.png 200w, https://s/a.png 300w\">", ""),
            (std::vector<std::string>{"https://s/a.png", "https://s/b.png"}));
  // data-srcset counts too; an unquoted value does not.
  EXPECT_EQ(HtmlLinks(a.arena, "<img data-srcset=\"https://s/d.png 2x\" src=https://s/u.png>", ""),
            (std::vector<std::string>{"https://s/d.png"}));
}

TEST(DropLinks, SrcsetWeights) {
  struct Case {
    const char *descriptor;
    // A width is 2^32 plus its number and a density its thousandths, so 480w (4294967296 + 480)
    // outranks 2x (2000). A descriptor that is empty, lacks its unit or cannot be read weighs 1.
    u64 weight;
  } cases[] = {
      {"", 1}, {"  ", 1}, {"480w", 0x100000000ull + 480}, {"800W", 0x100000000ull + 800}, {"1.5x", 1500},
      // At most three decimals are read: a fourth leaves the descriptor unreadable.
      {"2x", 2000}, {"0.125x", 125}, {"1.2345x", 1}, {"2 x", 2000}, {"x", 1}, {"12", 1}, {"12h", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.descriptor);
    EXPECT_EQ(OS_W32_SrcsetWeight(Str8C(c.descriptor)), c.weight);
  }
}

// An empty result means the link is refused. "//host/..." takes https even without a page, and
// "/path" takes the page's scheme and host, which ends at "/" or "?". A bare "a.png" is refused
// even with a page. Outer blanks are trimmed and &amp; is decoded, while the letter case of an
// absolute link is kept.
TEST(DropLinks, ResolvingAgainstThePage) {
  Arenas a;
  struct Case {
    const char *page;
    const char *link;
    const char *expected;
  } cases[] = {
      {"", "//cdn.example/a.png", "https://cdn.example/a.png"},
      {"https://site/x/y", "/a.png", "https://site/a.png"},
      {"https://site?q=1", "/a.png", "https://site/a.png"},
      {"https://site/x/y", "a.png", ""},
      {"", "/a.png", ""},
      {"https:///x", "/a.png", ""},
      {"", "  HTTPS://Site/a.png?x=1&amp;y=2\r\n", "HTTPS://Site/a.png?x=1&y=2"},
      {"", "javascript:alert(1)", ""},
      {"", "file:///etc/passwd", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.page) + " | " + c.link);
    EXPECT_EQ(TestStdString(OS_W32_ResolveDropUrl(a.arena, Str8C(c.page), Str8C(c.link))), c.expected);
  }
  // Entity names match in either case. &lt; stays as it is written, and so does a lone & at the
  // end.
  EXPECT_EQ(TestStdString(OS_W32_HtmlDecodeEntities(a.arena, Str8Lit("a&AMP;b&quot;c&#39;d&Apos;e&lt;f&"))),
            "a&b\"c'd'e&lt;f&");
}

TEST(DropLinks, SetRefusesWhatCannotBeRequested) {
  Arenas a;
  OS_W32_DropUrlSet set = {};
  // Only two of the seven stay: the repeat, the ftp scheme, the blank, the line break and the DEL
  // byte each keep a link out. A line break carried into an HTTP request would start a header line
  // of its own.
  const char *links[] = {"https://s/ok.png", "https://s/ok.png", "ftp://s/a.png", "https://s/a b.png",
                         "https://s/a\r\nX: 1", "https://s/\x7f.png", "https://s/2.png"};
  for (const char *link : links) OS_W32_DropUrlSetAdd(&set, Str8C(link));
  EXPECT_EQ(Links(set), (std::vector<std::string>{"https://s/ok.png", "https://s/2.png"}));
  // Ten further links on top of the two kept make twelve offered; the count has to stop at the
  // cap.
  for (int i = 3; i <= 12; i += 1) {
    OS_W32_DropUrlSetAdd(&set, PushStr8F(a.arena, "https://s/%d.png", i));
  }
  EXPECT_EQ(set.count, (u32)OS_DROP_URL_SET_CAP);
}

// The value reads type:name:url, and the url holds colons itself. The colon before port 8080 stays
// part of it, while ":extra" behind the path does not; a value with no url gives an empty string.
TEST(DropLinks, BrowserUrlFormats) {
  Arenas a;
  struct Case {
    const char *value;
    const char *expected;
  } cases[] = {
      {"image/png:file.png:https://site/a.png", "https://site/a.png"},
      {"image/png:a.png:http://site:8080/a.png", "http://site:8080/a.png"},
      {"image/png:a.png:https://site/a.png:extra", "https://site/a.png"},
      {"image/png:a.png", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TestStdString(OS_W32_DownloadUrlValue(a.arena, Str8C(c.value))), c.expected);
  }
  // The header's key is found in lower case too, and its value ends at the line break, before the
  // HTML begins.
  EXPECT_EQ(TestStdString(OS_W32_HtmlFormatSourceUrl(
                a.arena, Str8Lit("Version:0.9\r\nsourceurl:https://page/x\r\n<html>"))),
            "https://page/x");
  EXPECT_EQ(OS_W32_HtmlFormatSourceUrl(a.arena, Str8Lit("<html>")).size, 0u);

  // text/x-moz-url: UTF-16 "url\ntitle"; text/html may come as UTF-16 with a mark.
  std::u16string moz = u"https://site/\u00e9.png\nTitle";
  // The size is in bytes, two for each UTF-16 unit. This text has no byte order mark and is passed
  // with 1; the calls below pass 0 and begin with a mark.
  Str8 wide = Str8Make(moz.data(), moz.size() * 2);
  EXPECT_EQ(TestStdString(OS_LNX_FirstLine(OS_LNX_DropText(a.arena, wide, 1))), "https://site/\xC3\xA9.png");
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  // After the mark FE FF, the pairs 00 3C and 00 61 read as "<a".
  std::string html_be = std::string("\xFE\xFF\0<\0a", 6);
  EXPECT_EQ(TestStdString(OS_LNX_DropText(a.arena, TestStr8(html_be), 0)), "<a");
  EXPECT_EQ(TestStdString(OS_LNX_DropText(a.arena, TestStr8(std::string("\xEF\xBB\xBFok\0junk", 9)), 0)), "ok");
  // An odd trailing byte of UTF-16 is dropped, never read past.
  EXPECT_EQ(TestStdString(OS_LNX_DropText(a.arena, TestStr8(std::string("\xFF\xFEo\0k", 5)), 0)), "o");
}

TEST(DropLinks, UriListPathsAndTheFileHostRule) {
  Arenas a;
  // The array is zeroed and its last byte kept from gethostname, so the name is terminated even if
  // it had to be cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  // Four of the eight file entries pass: an empty host, localhost, this machine's own name and the
  // single-slash form. Another host, the broken escape %zz, an encoded slash and an encoded zero
  // byte are each left out without ending the list.
  std::string list = "# a comment\r\nfile:///tmp/with%20space.png\r\nfile://localhost/tmp/%C3%A9.png\r\n"
                     "file://" + std::string(host) + "/tmp/here.png\r\nfile://otherhost/a.png\r\n"
                     "https://site/a.png\r\nfile:///tmp/bad%zz.png\r\nfile:/tmp/one%20slash.png\r\n"
                     "file:///tmp/a%2Fb.png\r\nfile:///tmp/a%00b.png\r\n";
  Str8List paths = OS_LNX_PathsFromUriList(a.arena, TestStr8(list));
  std::vector<std::string> got;
  for (Str8Node *n = paths.first; n; n = n->next) got.push_back(TestStdString(n->string));
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/with space.png", "/tmp/\xC3\xA9.png", "/tmp/here.png",
                                            "/tmp/one slash.png"}));
  // The same list read for links gives the web address alone; the file entries and the comment
  // line do not show up here.
  Str8List links = OS_LNX_LinksFromUriList(a.arena, TestStr8(list));
  ASSERT_EQ(links.node_count, 1u);
  EXPECT_EQ(TestStdString(links.first->string), "https://site/a.png");
}

TEST(DropLinks, Shortcuts) {
  Arenas a;
  struct Case {
    const char *what;
    std::string bytes;
    // What each of the two detectors must answer for the bytes; no case here expects both.
    b32 shortcut;
    b32 desktop;
    const char *link;
  } cases[] = {
      {".url", "[InternetShortcut]\r\nURL=https://site/a.png\r\n", 1, 0, "https://site/a.png"},
      {".url without the group", "URL=http://site/b.png", 1, 0, "http://site/b.png"},
      {".url with a local file", "[InternetShortcut]\nURL=file:///tmp/a.png\n", 1, 0, "file:///tmp/a.png"},
      {"desktop link", "[Desktop Entry]\nName=a\nType=Link\nURL=https://site/c.png\n", 0, 1, "https://site/c.png"},
      {"desktop application", "[Desktop Entry]\nType=Application\nExec=x\nURL=https://site/c.png\n", 0, 0, ""},
      {"desktop without its group first", "Type=Link\nURL=https://site/c.png\n", 0, 0, ""},
      {"a key that only ends in URL", "[Desktop Entry]\nType=Link\nXURL=https://evil/\n", 0, 1, ""},
      {"plain text", "hello", 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OS_W32_IsInternetShortcut(TestStr8(c.bytes)), c.shortcut);
    EXPECT_EQ(OS_LNX_IsDesktopLink(TestStr8(c.bytes)), c.desktop);
    // Bytes that neither detector accepts go to the desktop reader, which must give an empty link
    // for them as well. The shortcut reader hands a file: link back unchanged, though
    // OS_W32_ResolveDropUrl refuses that scheme.
    Str8 link = c.shortcut ? OS_W32_InternetShortcutUrl(a.arena, TestStr8(c.bytes))
                           : OS_LNX_DesktopLinkUrl(a.arena, TestStr8(c.bytes));
    EXPECT_EQ(TestStdString(link), c.link);
  }
}

}  // namespace drop_links_test
