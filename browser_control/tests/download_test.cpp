// Fetching the archive from a web server on loopback: the recorder's own
// network server and Python's plain file server.
#include "download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace fs = std::filesystem;

namespace {

// Byte i is the low eight bits of (i * 7919) >> 3, so byte 1 is 989 & 0xFF = 0xDD and byte 2 is
// 1979 & 0xFF = 0xBB. The content is the same on each run and includes zero bytes. It repeats
// every 2048 bytes, so losing exactly one such block shows only in the length.
std::string Payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// Python's file server on a free port, serving `root`.
struct PythonServer {
    explicit PythonServer(const fs::path& root)
        : port(testsupport::FreePort()),
          process({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                   root.string(), std::to_string(port)}) {}
    bool Ready() {
        // A started process may not be listening yet, so the root page is polled until curl
        // succeeds; -f turns an HTTP error status into a non-zero exit code.
        return testsupport::WaitFor(
            [this] {
                int rc = -1;
                testsupport::RunProgram({"/usr/bin/curl", "-sf", "-o", "/dev/null", Url("")}, 5,
                                        &rc);
                return rc == 0;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(100));
    }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    // Must stay declared before process: members are initialised in declaration order, and the
    // command line of process reads port.
    int port;
    testsupport::ChildProcess process;
};

TEST(Download, FetchesWholeFilesAndLeavesNoFileWhenItFails) {
    testsupport::TempFolder temp("browser-download-");
    fs::create_directory(temp / "www");
    // 3145745 bytes: the odd 17 keep the size off a power-of-two boundary, so the last block read
    // is a partial one.
    const std::string body = Payload(3 * 1024 * 1024 + 17);
    testsupport::WriteBytes(temp / "www/WV_bin.zip", body);
    PythonServer server(temp / "www");
    ASSERT_TRUE(server.Ready());

    const fs::path target = temp / "WV_bin.zip";
    std::string error;
    std::uint64_t lastDone = 0, lastTotal = 0;
    browser::DownloadOptions options;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        lastDone = done;
        lastTotal = total;
        return true;
    };
    ASSERT_TRUE(browser::DownloadFile(server.Url("WV_bin.zip"), target, options, &error)) << error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(testsupport::ReadBytes(target) == body);
    EXPECT_EQ(lastDone, body.size());
    EXPECT_EQ(lastTotal, body.size());

    // Each failure removes the archive of an earlier download, and leaves
    // no temporary file.
    const struct {
        const char* what;
        std::string url;
        // The cap case sets this to 3145744, one byte less than the body; 1u << 30 (1 GiB) leaves
        // the other cases unaffected by it.
        std::uint64_t maxBytes;
        bool cancel;
    } failures[] = {
        {"not found", server.Url("missing.zip"), 1u << 30, false},
        {"over the size cap", server.Url("WV_bin.zip"), body.size() - 1, false},
        {"cancelled", server.Url("WV_bin.zip"), 1u << 30, true},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/x",
         1u << 30, false},
        {"another protocol", "file://" + (temp / "www/WV_bin.zip").string(), 1u << 30, false},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // Written anew in each round, since the round before should have removed it; otherwise a
        // missing target would prove nothing.
        testsupport::WriteBytes(target, "an older archive");
        browser::DownloadOptions o;
        o.maxBytes = f.maxBytes;
        // Returning false cancels. Calls with no bytes done pass, so the cancel comes only once
        // data has arrived.
        if (f.cancel) o.progress = [](std::uint64_t done, std::uint64_t) { return done == 0; };
        EXPECT_FALSE(browser::DownloadFile(f.url, target, o, &error));
        EXPECT_FALSE(error.empty());
        // The count is not recursive: the archive inside www/ does not add to it, while a leftover
        // target would make it 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path()), fs::directory_iterator()), 1)
            << "only www/ is left";
    }
}

TEST(Download, FetchesTheArchiveFromTheRecordersOwnWebServer) {
    // The network server module serves the "WebViewer" folder beside itself.
    testsupport::TempFolder temp("browser-download-");
    // The library is copied so that the folder beside it is the temporary one, where the test can
    // place its own WebViewer.
    fs::copy_file(HOSTLINK_LIBRARY, temp / "HB_HostLink.so");
    fs::create_directory(temp / "WebViewer");
    const std::string body = Payload(1024 * 1024 + 3);
    testsupport::WriteBytes(temp / "WebViewer/WV_bin.zip", body);
    const int port = testsupport::FreePort();
    testsupport::ChildProcess peer(
        {HOSTLINK_PEER, (temp / "HB_HostLink.so").string(), std::to_string(port)});
    // The first request must wait for this line, as DownloadFile is called just once here, without
    // polling.
    ASSERT_EQ(peer.ReadLine(20000), "ready");

    std::string error;
    const fs::path target = temp / "got.zip";
    ASSERT_TRUE(browser::DownloadFile("http://127.0.0.1:" + std::to_string(port) + "/WV_bin.zip",
                                      target, {}, &error))
        << error;
    EXPECT_TRUE(testsupport::ReadBytes(target) == body);
    // The event logs beside it are not served.
    fs::create_directories(temp / "WebViewer/LOG");
    // The file does exist under the served folder, so the failure expected below cannot come from
    // a missing file.
    testsupport::WriteBytes(temp / "WebViewer/LOG/2026_12_16.txt", "Login");
    EXPECT_FALSE(browser::DownloadFile(
        "http://127.0.0.1:" + std::to_string(port) + "/LOG/2026_12_16.txt", target, {}, &error));
}

}  // namespace
