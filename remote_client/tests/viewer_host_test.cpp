// A viewer's hub receiving a recorder's four channels through the real
// remote view client and the hub's remote-view agent, from the recorder's
// network server in a peer process on loopback: each picture shown in a
// pane costs one decode.
#include "viewer_host.h"

#include <gtest/gtest.h>

#include <QColor>

#include "platform/event_loop.h"
#include "test_support/child_process.h"
#include "test_support/temp_folder.h"

namespace {

using tether::test::ViewerHost;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr long kPicturesPerPane = 5;

tether::test::ViewerLibraries Libraries() {
    return {TAP_CANVAS_LIBRARY, TAP_TETHER_LIBRARY, VIDFORGE_LIBRARY, EFFECTS_LIBRARY};
}

// The mean brightness of a pane of the 2 x 2 layout the display starts with.
int PaneBrightness(const QImage& image, int pane) {
    const int left = 320 * (pane % 2), top = 240 * (pane / 2);
    long sum = 0, count = 0;
    for (int y = top + 8; y < top + 232; y += 4)
        for (int x = left + 8; x < left + 312; x += 4, ++count) sum += qGray(image.pixel(x, y));
    return count > 0 ? static_cast<int>(sum / count) : 0;
}

TEST(ViewerHost, EachPictureShownInAPaneIsDecodedOnce) {
    testsupport::TempFolder temp("viewer-host-");
    const int port = testsupport::FreePort();
    testsupport::ChildProcess peer({HOSTLINK_PEER, HOSTLINK_LIBRARY, std::to_string(port),
                                    VIDFORGE_LIBRARY,
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    ASSERT_EQ(peer.ReadLine(20000), "ready");
    std::filesystem::create_directories(temp / "hub");
    ViewerHost host(temp / "hub", Libraries());
    ASSERT_TRUE(host.Ready());
    for (int pane = 0; pane < 4; ++pane) EXPECT_LT(PaneBrightness(host.Grab(), pane), 10) << pane;

    ASSERT_EQ(host.LogIn(port), 4);
    EXPECT_TRUE(platform::PumpUntil(
        [&] {
            for (int channel = 0; channel < 4; ++channel)
                if (host.Drawn(channel) < kPicturesPerPane) return false;
            return true;
        },
        std::chrono::seconds(60)));
    // No frame comes in after this; the display works through what came.
    host.EndRemoteView();
    const bool settled = platform::PumpUntil(
        [&] { return host.Decodes() == static_cast<std::uint64_t>(host.DrawnInAll()); },
        std::chrono::seconds(30));
    EXPECT_TRUE(settled) << host.Decodes() << " decodes for " << host.DrawnInAll()
                         << " pictures drawn";
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_GE(host.Drawn(channel), kPicturesPerPane) << channel;
        EXPECT_LE(host.Drawn(channel), host.Received(channel)) << channel;
    }
    // The pictures are in their panes (the peer's pictures are nowhere black).
    const QImage panes = host.Grab();
    for (int pane = 0; pane < 4; ++pane) EXPECT_GT(PaneBrightness(panes, pane), 40) << pane;
}

}  // namespace
