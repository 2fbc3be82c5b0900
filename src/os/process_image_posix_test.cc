#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/process.h"
#include "os/process_image.h"
#include "os/version_text.h"
#include "tests/support/sim_state_test.h"

namespace {

namespace fs = std::filesystem;
using os::ImageAnswer;
using os::ProcessImage;

// The simulated machine's word on its processes, in a state folder of the
// test's own.
using SimImagesTest = SimStateTest;

TEST_F(SimImagesTest, AnswersFromImagesJsonById) {
  put("images.json", R"({"4711":{"image":"C:\\T\\x.exe","created":5},"8":{"denied":"nein"},
                         "9":{"image":"C:\\y.exe"}})");
  // The scan's own word does not count once Windows is asked.
  put("connections.json", R"([{"procid":12,"path":"C:\\z.exe"}])");
  EXPECT_EQ(os::processImages({4711, 8, 12, 9}),
            (std::vector<ProcessImage>{{ImageAnswer::known, "C:\\T\\x.exe", 5, ""},
                                       {ImageAnswer::denied, "", 0, "nein"},
                                       {ImageAnswer::gone, "", 0, ""},
                                       {ImageAnswer::known, "C:\\y.exe", 0, ""}}));
}

TEST_F(SimImagesTest, WithoutImagesJsonEveryProcessIsWhatTheScanSays) {
  put("connections.json", R"([{"procid":12,"path":"C:\\z.exe"},{"procid":12,"path":"C:\\q.exe"},
                              {"procid":13,"path":null}])");
  EXPECT_EQ(os::processImages({12, 13, 14}),
            (std::vector<ProcessImage>{{ImageAnswer::known, "C:\\z.exe", 0, ""},
                                       {ImageAnswer::denied, "", 0, "Zugriff verweigert"},
                                       {ImageAnswer::gone, "", 0, ""}}));
}

TEST_F(SimImagesTest, VersionTextsByExactPath) {
  put("versions.json", R"({"C:\\T\\x.exe":{"company":"X GmbH","desc":"Werkzeug"}})");
  EXPECT_EQ(os::versionText("C:\\T\\x.exe"), (os::VersionText{"X GmbH", "Werkzeug"}));
  EXPECT_EQ(os::versionText("c:\\t\\x.exe"), os::VersionText{});
}

// Nothing is read from a network path, as the signature check reads
// nothing there: a share, a form not taken apart, a mapped network drive.
TEST_F(SimImagesTest, NoVersionTextsFromTheNetwork) {
  put("versions.json", R"({"\\\\nas\\tools\\x.exe":{"company":"NAS","desc":"Freigabe"},
                           "\\\\?\\UNC\\nas\\tools\\x.exe":{"company":"NAS","desc":"Freigabe"},
                           "\\\\nas@SSL\\DavWWWRoot\\x.exe":{"company":"DAV","desc":"WebDAV"},
                           "Z:\\x.exe":{"company":"Z","desc":"Netzlaufwerk","volume":"remote"},
                           "D:\\x.exe":{"company":"D","desc":"Lokal"}})");
  for (const char* path : {"\\\\nas\\tools\\x.exe", "\\\\?\\UNC\\nas\\tools\\x.exe",
                           "\\\\nas@SSL\\DavWWWRoot\\x.exe", "Z:\\x.exe"}) {
    EXPECT_EQ(os::versionText(path), os::VersionText{}) << path;
  }
  EXPECT_EQ(os::versionText("D:\\x.exe"), (os::VersionText{"D", "Lokal"}));
}

TEST(ProcessClock, CountsAsWindowsDoes) {
  // 2020-01-01 in 100 ns since 1601, and some time later.
  EXPECT_GT(os::processClockNow(), 132223104000000000);
}

}  // namespace
