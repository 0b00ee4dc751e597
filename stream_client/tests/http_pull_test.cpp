// The HTTP picture pull against a small Python camera: keep-alive requests,
// a Basic challenge, replies without a length, and the probe's single picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "hub/messages.h"
#include "module_host.h"

namespace {

using namespace std::chrono_literals;

// A 320x240 JPEG picture made by ffmpeg with the given chroma layout.
std::vector<std::uint8_t> MakePicture(const std::filesystem::path& path, const char* pixelFormat) {
    // The test source never ends by itself, so the frame limit of one makes ffmpeg stop, and -y
    // lets it overwrite a file without asking.
    RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240",
                "-frames:v", "1", "-pix_fmt", pixelFormat, "-y", path.string()},
               60);
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that did not open gives an empty
    // vector, which the size check in DeliversWholePictures stops on.
    return {std::istreambuf_iterator<char>(in), {}};
}

struct PullCase {
    const char* name;
    // Handed to HttpCamera and also compared in the test body, where "auth" and "digest" switch on
    // further checks; a renamed mode would silently skip them.
    const char* mode;
    bool login;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PullCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const PullCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpPictures : public ::testing::TestWithParam<PullCase> {};

TEST_P(HttpPictures, DeliversWholePictures) {
    const PullCase c = GetParam();
    TempFolder folder;
    const auto picture = MakePicture(folder.Path() / "picture.jpg", "yuvj420p");
    ASSERT_GT(picture.size(), 1000u);
    HttpCamera camera(folder.Path() / "picture.jpg", c.mode);
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const MsgArg id = host.Call(NQ_MSG_ADD_CHANNEL);
    // The login is set before the channel opens, so it is there when the first request is
    // challenged.
    if (c.login) {
        StreamCredentials login{};
        login.channelId = int(id);
        std::strcpy(login.user, "admin");
        std::strcpy(login.password, "s3cret");
        host.Call(NQ_MSG_SET_LOGIN, reinterpret_cast<MsgArg>(&login));
    }
    const std::string url = camera.Url("/snapshot.jpg");
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_CHANNEL, id, reinterpret_cast<MsgArg>(url.c_str())), 1);
    // Three pictures show that the pull goes on after a reply, also in the mode where the camera
    // sends no length.
    ASSERT_TRUE(WaitFor([&] { return host.Video().size() >= 3; }, 15s));
    host.Call(NQ_MSG_CLOSE_CHANNEL, id);
    for (const auto& f : host.Video()) {
        EXPECT_EQ(f.record.codec, 4);
        EXPECT_EQ(f.record.channel, 0);
        EXPECT_EQ(f.record.width, 320);
        EXPECT_EQ(f.record.height, 240);
        // Follows the chroma layout: 1 for the yuvj420p picture here, 2 for the yuvj422p one in
        // the probe test.
        EXPECT_EQ(f.record.jpegType, 1);
        EXPECT_EQ(f.record.framesSinceKey, 0);
        EXPECT_EQ(f.record.probe, 0);
        // Byte equality catches a body cut short, run into the next reply or encoded again.
        EXPECT_EQ(f.bytes, picture);
    }
    const auto statuses = host.PullStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), (std::pair<MsgArg, MsgArg>{-1, 1}));  // report id never set
    const auto requests = camera.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "GET /snapshot.jpg -");  // no credentials before a challenge
    if (std::string(c.mode) == "auth") {
        EXPECT_EQ(statuses.front(), (std::pair<MsgArg, MsgArg>{-1, -2}));
        // The last word is the Base64 form of admin:s3cret, the login set above.
        EXPECT_EQ(requests.back(), "GET /snapshot.jpg Basic YWRtaW46czNjcmV0");
    }
    if (std::string(c.mode) == "digest") {
        // The answer to a challenge of any length goes out whole.
        EXPECT_EQ(statuses.front(), (std::pair<MsgArg, MsgArg>{-1, -2}));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(requests.back().rfind("GET /snapshot.jpg Digest username=\"admin\"", 0), 0u);
        EXPECT_GT(requests.back().size(), 6000u);
    }
}

// The last argument makes each case's name part of its test name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Replies, HttpPictures,
                         ::testing::Values(PullCase{"KeepAlive", "plain", false},
                                           PullCase{"BasicChallenge", "auth", true},
                                           PullCase{"NoLengthThenClose", "close", false},
                                           PullCase{"ReasonOk", "ok", false},
                                           PullCase{"HugeDigestChallenge", "digest", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(HttpProbe, DeliversOnePictureAndStops) {
    TempFolder folder;
    const auto picture = MakePicture(folder.Path() / "picture.jpg", "yuvj422p");
    HttpCamera camera(folder.Path() / "picture.jpg", "plain");
    ASSERT_TRUE(camera.Running());
    ModuleHost host;
    const std::string url = camera.Url("/snap");
    ASSERT_EQ(host.Call(NQ_MSG_OPEN_PROBE, reinterpret_cast<MsgArg>(url.c_str()), -1), 1);
    ASSERT_TRUE(WaitFor([&] { return !host.Video().empty(); }, 15s));
    // Leaves time for a second picture to arrive; without the pause the count of one below would
    // prove little.
    std::this_thread::sleep_for(500ms);
    host.Call(NQ_MSG_CLOSE_PROBE);
    const auto video = host.Video();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].record.probe, 1);
    EXPECT_EQ(video[0].record.width, 320);
    EXPECT_EQ(video[0].record.jpegType, 2);
    // Shows that the probe stopped asking, not just that it dropped later pictures.
    EXPECT_EQ(camera.Requests().size(), 1u);
}

}  // namespace
