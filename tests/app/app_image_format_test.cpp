// The MIME types images are copied and stored under: every format id of the table, and the
// name-ending fallback for the ids without a type of their own.
#include <gtest/gtest.h>

#include <string>

#include "apps/orlet/document/image_format.h"
#include "tw_base/arena.h"

namespace app_image_format_test {

std::string Mime(Arena *arena, u32 id, const char *name) {
  Str8 type = ImageFormat_MimeType(arena, id, Str8C(name));
  EXPECT_EQ(type.str[type.size], 0) << "zero-terminated";
  return std::string((const char *)type.str, type.size);
}

TEST(ImageFormatMime, EveryIdOfTheTable) {
  struct Case {
    u32 id;
    const char *type;
  } cases[] = {
      {1, "image/png"},
      {15, "image/png"},
      {2, "image/jpeg"},
      {18, "image/jpeg"},
      {3, "image/bmp"},
      {4, "image/x-tga"},
      {5, "image/vnd.adobe.photoshop"},
      {6, "image/gif"},
      {7, "image/vnd.radiance"},
      {8, "image/x-pict"},
      {37, "image/x-pict"},
      {9, "image/x-portable-anymap"},
      {10, "image/webp"},
      {11, "image/openraster"},
      {13, "image/tiff"},
      {16, "image/avif"},
      {17, "image/heic"},
      {19, "image/x-aseprite"},
      {20, "image/x-farbfeld"},
      {21, "image/qoi"},
      {24, "image/x-exr"},
      {25, "image/x-icon"},
      {27, "image/jp2"},
      {28, "image/x-pcx"},
      {29, "image/vnd.ms-dds"},
      {30, "image/x-sgi"},
      {31, "image/svg+xml"},
      {32, "application/vnd.hp-hpgl"},
      {33, "image/cgm"},
      {34, "image/x-tinyvg"},
      {35, "image/x-xcf"},
      {36, "image/x-psp"},
      {38, "application/postscript"},
      {39, "image/mpo"},
      {40, "image/x-jps"},
      {41, "image/x-pns"},
      {42, "application/x-vicar"},
      {45, "image/x-ilbm"},
      {46, "image/x-sun-raster"},
      {47, "video/x-mng"},
      {48, "image/fits"},
      {49, "application/vnd.oasis.opendocument.graphics"},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    // The id decides; the name is looked at only for ids without a type.
    EXPECT_EQ(Mime(arena, c.id, ""), c.type) << c.id;
    EXPECT_EQ(Mime(arena, c.id, "x.gif"), c.type) << c.id;
  }
  ArenaRelease(arena);
}

TEST(ImageFormatMime, IdsWithoutATypeTakeTheOneTheNameEndingNames) {
  struct Case {
    u32 id;
    const char *name;
    const char *type;
  } cases[] = {
      {26, "a.png", "image/png"},
      {26, "/pictures/A.JPEG", "image/jpeg"},
      {26, "a.jxl", "application/octet-stream"},  // the same id: no type of its own
      {26, "", "application/octet-stream"},
      {26, "png", "application/octet-stream"},
      {0, "scan.tif", "image/tiff"},
      {0, "layers.ora", "image/openraster"},
      {0, "noise.bin", "application/octet-stream"},
      {12, "sketch.kra", "application/octet-stream"},
      {14, "shot.heif", "image/heic"},
      {22, "icon.xpm", "application/octet-stream"},  // another id, but that one has no type either
      {43, "drawing.wmf", "application/octet-stream"},
      {44, "scene.pict", "image/x-pict"},
      {23, "a.pbm", "image/x-portable-anymap"},
      {50, "a.gif", "image/gif"},
      {0xFFFFFFFFu, "", "application/octet-stream"},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) EXPECT_EQ(Mime(arena, c.id, c.name), c.type) << c.id << " " << c.name;
  ArenaRelease(arena);
}

}  // namespace app_image_format_test
