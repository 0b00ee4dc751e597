// The start of the viewer: fetching and installing a recorder's set off the
// user-interface thread, and what a failed fetch leaves.
#include "fetch_set.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "host/host_windows.h"
#include "platform/thread_post.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"
#include "test_support/wait.h"

namespace fs = std::filesystem;

namespace {

class FetchSet : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_temp / "www");
        fs::create_directories(m_temp / "keys");
        Python({ARCHIVE_FIXTURES, "keygen", (m_temp / "keys").string()});
        testsupport::WriteBytes(m_temp / "contents.json",
                                "{\"files\":{\"HubRelay.so\":\"hub\",\"PelkSkin.so\":\"skin\"}}");
        Python({ARCHIVE_FIXTURES, "pack", (m_temp / "keys/secret.key").string(),
                (m_temp / "www/WV_bin.zip").string(), (m_temp / "contents.json").string()});
        m_plan.key = *browser::ParsePublicKey(testsupport::ReadBytes(m_temp / "keys/public.key"));
        m_plan.cacheFolder = m_temp / "cache/Movara/XKT";
        m_plan.address = {"127.0.0.1", testsupport::FreePort()};
    }

    void Python(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/python3");
        int rc = -1;
        const std::string out = testsupport::RunProgram(args, 60, &rc);
        ASSERT_EQ(rc, 0) << out;
    }

    // A web server on a free port: Python's file server over www/, or a
    // one-shot server whose answer promises more bytes than it sends.
    std::unique_ptr<testsupport::ChildProcess> Serve(bool shortBody) {
        // The same port each time: the set's folder is named after it.
        const std::string port = std::to_string(m_plan.address.port);
        auto server = std::make_unique<testsupport::ChildProcess>(
            shortBody
                ? std::vector<std::string>{"/usr/bin/python3", "-c",
                                           "import socket,sys\n"
                                           "s=socket.socket()\n"
                                           "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                           "s.bind(('127.0.0.1',int(sys.argv[1])))\n"
                                           "s.listen(1)\n"
                                           "while True:\n"
                                           "  c,_=s.accept(); c.recv(4096)\n"
                                           "  c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: "
                                           "100000\\r\\n\\r\\nPK\\x03\\x04')\n"
                                           "  c.close()\n",
                                           port}
                : std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind",
                                           "127.0.0.1", "--directory", (m_temp / "www").string(),
                                           port});
        EXPECT_TRUE(testsupport::WaitFor(
            [&port] {
                int rc = -1;
                testsupport::RunProgram(
                    {"/usr/bin/curl", "-s", "-o", "/dev/null", "http://127.0.0.1:" + port + "/"}, 5,
                    &rc);
                return rc == 0 || rc == 18;  // 18: the short answer
            },
            std::chrono::seconds(20), std::chrono::milliseconds(100)));
        return server;
    }

    // A web server that sends the body it promised two bytes a second.
    std::unique_ptr<testsupport::ChildProcess> Trickle() {
        auto server = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", TRICKLE_SERVER, std::to_string(m_plan.address.port)});
        EXPECT_EQ(server->ReadLine(20000), "ready");
        return server;
    }

    testsupport::TempFolder m_temp{"browser-fetch-"};
    browser::FetchPlan m_plan;
};

TEST_F(FetchSet, WorksOffTheUserInterfaceThreadAndMovesTheProgressBox) {
    auto server = Serve(false);
    std::atomic<bool> onGuiThread{false};
    m_plan.download.progress = [&onGuiThread](std::uint64_t, std::uint64_t) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) onGuiThread = true;
        return true;
    };
    ProgressDialog box;
    box.SetRange(100);
    std::string error;
    ASSERT_TRUE(browser::FetchWithProgress(m_plan, box, &error)) << error;
    EXPECT_FALSE(onGuiThread);
    EXPECT_EQ(box.Position(), 100);
    EXPECT_EQ(testsupport::ReadBytes(m_plan.SetFolder() / "PelkSkin.so"), "skin");
    EXPECT_FALSE(fs::exists(m_plan.Archive()));  // the archive is not kept
}

TEST_F(FetchSet, AFailedOrShortDownloadLeavesNoOlderSetBehind) {
    for (const bool shortBody : {false, true}) {
        SCOPED_TRACE(shortBody ? "short body" : "archive gone");
        auto server = Serve(false);
        std::string error;
        ASSERT_TRUE(browser::FetchModuleSet(m_plan, {}, &error)) << error;
        ASSERT_TRUE(fs::exists(m_plan.SetFolder() / "HubRelay.so"));
        server.reset();
        fs::rename(m_temp / "www/WV_bin.zip", m_temp / "www/moved.zip");
        server = Serve(shortBody);
        EXPECT_FALSE(browser::FetchModuleSet(m_plan, {}, &error));
        EXPECT_FALSE(fs::exists(m_plan.SetFolder()));
        EXPECT_TRUE(fs::is_empty(m_plan.cacheFolder));
        fs::rename(m_temp / "www/moved.zip", m_temp / "www/WV_bin.zip");
    }
}

// A server that trickles its bytes holds the start no longer than the
// deadline, or than until the box's Cancel once the first bytes came; either
// way the set fetched before goes and nothing half-written stays.
TEST_F(FetchSet, ATricklingServerIsGivenUpAtTheDeadlineOrOnCancel) {
    using namespace std::chrono_literals;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "deadline");
        auto server = Serve(false);
        std::string error;
        ASSERT_TRUE(browser::FetchModuleSet(m_plan, {}, &error)) << error;
        server.reset();
        server = Trickle();

        browser::FetchPlan plan = m_plan;
        plan.download.deadlineMs = cancel ? 60000 : 2000;
        browser::FetchProgressBox box;
        box.SetRange(100);
        box.ShowCentred(true);
        // The click is handed to the box's thread the way the checker sees
        // (Qt's own queued call is invisible to ThreadSanitizer).
        if (cancel)
            plan.download.progress = [&box](std::uint64_t done, std::uint64_t) {
                if (done > 0) {
                    QPushButton* button = box.CancelButton();
                    platform::PostToThreadOf(button, [button] { button->click(); });
                }
                return true;
            };
        const auto start = std::chrono::steady_clock::now();
        bool cancelled = !cancel;
        EXPECT_FALSE(browser::FetchWithProgress(plan, box, &error, &cancelled));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(cancelled, cancel);
        EXPECT_NE(error.find(cancel ? ": cancelled" : ": not fetched within 2 s"),
                  std::string::npos)
            << error;
        if (!cancel) {
            EXPECT_GE(took, 2s);
        }
        EXPECT_LT(took, 15s);
        EXPECT_EQ(box.isVisible(), !cancel);
        EXPECT_FALSE(fs::exists(m_plan.SetFolder()));
        EXPECT_TRUE(fs::is_empty(m_plan.cacheFolder));
        EXPECT_FALSE(browser::VerifyModuleSet(m_plan.SetFolder(), m_plan.key, &error));
    }
}

}  // namespace
