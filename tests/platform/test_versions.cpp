// The library versions are the ones this process runs with; on a system where
// headers and libraries come from the same packages they agree with the
// headers the test was built with.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <jconfig.h>
#include <xvid.h>

extern "C" {
#include <libavcodec/version.h>
}

#include "platform/versions/LibraryVersions.h"

#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

TEST(LibraryVersions, RunTimeVersionsAgreeWithTheInstalledHeaders) {
  const auto versions = platform::RuntimeLibraryVersions();
  ASSERT_EQ(versions.size(), 4u);
  struct Expected {
    const char* name;
    std::string prefix;  // what the header says
  } expected[] = {
      {"libavcodec", std::to_string(LIBAVCODEC_VERSION_MAJOR) + "." + std::to_string(LIBAVCODEC_VERSION_MINOR) + "."},
      {"libjpeg-turbo", STRINGIFY(LIBJPEG_TURBO_VERSION)},
      {"xvidcore", std::to_string(XVID_VERSION_MAJOR(XVID_VERSION)) + "." +
                       std::to_string(XVID_VERSION_MINOR(XVID_VERSION)) + "."},
      {"FreeType", std::to_string(FREETYPE_MAJOR) + "." + std::to_string(FREETYPE_MINOR) + "."},
  };
  for (std::size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(versions[i].name);
    EXPECT_EQ(versions[i].name, expected[i].name);
    EXPECT_TRUE(std::regex_match(versions[i].version, std::regex(R"(\d+\.\d+\.\d+( \(.*\))?)")))
        << versions[i].version;
    EXPECT_EQ(versions[i].version.rfind(expected[i].prefix, 0), 0u) << versions[i].version;
  }
  EXPECT_NE(platform::AvcodecVersion().find("(FFmpeg "), std::string::npos);
}
