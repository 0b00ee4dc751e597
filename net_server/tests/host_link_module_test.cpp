// HB_HostLink.so bound the way the hub binds it, with this test as the hub:
// accounts, sources, camera records, the event log and a fixture encoder.
// Viewers are a Python client written from the protocol's tables; browsers
// are curl. Everything runs over loopback.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_record.h"
#include "accounts/password_hash.h"
#include "foundation/containers.h"
#include "hub/codec_table.h"
#include "hub/event_records.h"
#include "hub/frame_records.h"
#include "hub/messages.h"
#include "hub/outlet.h"
#include "hub/settings_record.h"
#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/qt_pool.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ the hub

struct FakeRecorder {
    // The hub answers with the address of this field, so it has to hold the port before the server
    // starts.
    std::int32_t port = 0;
    std::map<std::string, std::string> accounts{{"admin", "secret"}};
    IndexedList* accountList = nullptr;  // the account module's list, when it gives one
    CameraInfoRecord cameras[4]{};
    SourceRecord sources[2]{};
    // Event code and text, in the order the module reported them.
    std::vector<std::pair<MsgArg, std::string>> events;
    std::vector<std::uint8_t> pictures[4];
    VideoFrame frames[4]{};
    std::uint32_t pictureSequence = 0;
    CodecTable codecs{};
    std::int32_t nextSlot = 0;
};

// The hub and codec callbacks are plain functions without a context argument, so they find the
// running test's recorder here. It must be set while the module is bound.
FakeRecorder* g_recorder = nullptr;

// The fixture encoder: a key frame every tenth picture; the data holds the
// trailer bytes of the protocol, and ends with them.
std::int32_t g_encoded[8]{};
// Slots count up from 0 in each test, whether they are asked for through the codec table or by a
// hub message.
std::int32_t FakeCreate() {
    return g_recorder->nextSlot++;
}
// Takes MPEG-4 with a positive size and answers anything else with -1.
std::int32_t FakeOpen(std::int32_t, LibCodecId codec, std::int32_t w, std::int32_t h) {
    return codec == LibCodecId::Mpeg4 && w > 0 && h > 0 ? 1 : -1;
}
void FakeClose(std::int32_t) {}
std::int32_t FakeEncode(std::int32_t slot, const std::uint8_t*, std::uint8_t* out,
                        std::int32_t size, std::int32_t* key) {
    // The mask keeps the index within the eight counters: slot 9 would share the counter of slot
    // 1.
    const int n = g_encoded[slot & 7]++;
    *key = n % 10 == 0 ? 1 : 0;
    // Picture 3 becomes "NT><NH frame 3 NT>". A reader that searched for the trailer instead of
    // going by the length would cut such a frame short.
    const std::string data = "NT><NH frame " + std::to_string(n) + " NT>";
    // Checked before the copy, so a small buffer is never overrun.
    if (static_cast<std::int32_t>(data.size()) > size) return -1;
    std::memcpy(out, data.data(), data.size());
    return static_cast<std::int32_t>(data.size());
}
void FakeQuality(std::int32_t, std::int32_t) {}

// Plays the hub's other modules. Records go back as addresses inside the recorder, so it has to
// outlive the module's use of them. A message without a case here gets 0.
MsgArg Answer(const RouteRecord& r) {
    FakeRecorder& rec = *g_recorder;
    switch (r.message) {
        case OBJ_MSG_CHECK_LOGIN: {
            // Both arguments are C strings passed as integers: the user in p1, the password in p2.
            auto it = rec.accounts.find(reinterpret_cast<const char*>(r.p1));
            return it != rec.accounts.end() && it->second == reinterpret_cast<const char*>(r.p2)
                       ? 1
                       : 0;
        }
        case OBJ_MSG_GET_ACCOUNT_LIST:
            // Null unless a test supplies a list; logins are then decided by the check above.
            return reinterpret_cast<MsgArg>(rec.accountList);
        case OBJ_MSG_GET_SOURCE_COUNT:
            return 2;
        case OBJ_MSG_GET_SOURCE:
            // An index outside the two sources gets 0, which the module reads as a null record.
            return r.p1 >= 0 && r.p1 < 2 ? reinterpret_cast<MsgArg>(&rec.sources[r.p1]) : 0;
        case OBJ_MSG_GET_CAM_SETTINGS:
            return r.p1 >= 0 && r.p1 < 4 ? reinterpret_cast<MsgArg>(&rec.cameras[r.p1]) : 0;
        case OBJ_MSG_GET_PORT_SETTING:
            return reinterpret_cast<MsgArg>(&rec.port);
        case OBJ_MSG_LOG_EVENT_RECORD:
            // The text is copied into the list, since the record is the caller's and need not
            // outlast this call.
            rec.events.emplace_back(r.p1, reinterpret_cast<const EventLogRecord*>(r.p2)->Text);
            return 0;
        case OBJ_MSG_GET_VIDEO_CODEC_TABLE:
            return reinterpret_cast<MsgArg>(&rec.codecs);
        case OBJ_MSG_CREATE_CODEC:
            return FakeCreate();
        case OBJ_MSG_GET_FRAME_BUFFER: {
            // A new picture at every pass for channels 0 and 1 (grab thread).
            if (r.p1 < 0 || r.p1 > 1) return 0;
            // One record per channel, reused at every pass, so the pointer returned last time
            // shows the new values too.
            VideoFrame& f = rec.frames[r.p1];
            f.header.width = 64;
            f.header.height = 48;
            // The pixels never change; this number alone tells one picture from the next. The
            // first one is 1.
            f.header.sequence++;
            f.data = rec.pictures[r.p1].data();
            return reinterpret_cast<MsgArg>(&f);
        }
        default:
            return 0;
    }
}

MsgArg HubCallback(std::int32_t message, MsgArg p1, MsgArg) {
    // Only routed messages that carry a record are answered. Everything else the module sends gets
    // 0.
    if (message == HB_MSG_ROUTE && p1 != 0)
        return Answer(*reinterpret_cast<const RouteRecord*>(p1));
    return 0;
}

// ------------------------------------------------------------ the fixture

class HostLink : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorder = &m_recorder;
        // These counters are global and outlive a test. Without the reset, a test's first picture
        // might not be a key frame.
        for (auto& n : g_encoded) n = 0;
        m_recorder.port = testsupport::FreePort();
        std::strcpy(m_recorder.sources[0].Name, "Gate");
        std::strcpy(m_recorder.sources[1].Name, "Yard");
        m_recorder.cameras[1].Brightness = 55;
        // Differs from the source's name "Yard", so a viewer can tell which of the two names it
        // was sent.
        std::strcpy(m_recorder.cameras[1].Name, "settings name, not sent");
        // 64 x 48 pixels at two bytes each, 6144 bytes, to fit the size that the frame buffer
        // answer reports.
        for (auto& p : m_recorder.pictures) p.assign(64 * 48 * 2, 0x80);
        // Entries not set here stay null from the recorder's initializer.
        m_recorder.codecs.CreateCodec = FakeCreate;
        m_recorder.codecs.OpenVideoEncode = FakeOpen;
        m_recorder.codecs.CloseVideoEncode = FakeClose;
        m_recorder.codecs.EncodeFrame = FakeEncode;
        m_recorder.codecs.SetQuality = FakeQuality;

        // The module is loaded from a copy in the temp folder, where the web tests create their
        // WebViewer folder beside it.
        fs::copy_file(HOSTLINK_LIBRARY, m_folder / "HB_HostLink.so");
        std::string error;
        m_library = platform::DynamicLibrary::Open(m_folder / "HB_HostLink.so", &error);
        ASSERT_TRUE(m_library) << error;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        ASSERT_NE(outlet, nullptr);
        // The callback must be in place before the two records are handed over; in return the
        // module fills in the dispatcher that Call uses.
        m_second.callback = HubCallback;
        outlet(&m_first, &m_second);
        ASSERT_NE(m_first.dispatcher, nullptr);
        // Init only. Each test starts the server itself, after changing accounts or blocking the
        // port as it needs.
        Call(HB_MSG_INIT);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed early, and then there may be no dispatcher to call.
        if (m_first.dispatcher != nullptr) Call(HB_MSG_EXIT);
        // Unloaded after the exit message and before the recorder pointer is cleared, as the
        // module may call back until then.
        m_library.reset();
        g_recorder = nullptr;
    }
    MsgArg Call(std::int32_t message, MsgArg p1 = 0) { return m_first.dispatcher(message, p1, 0); }

    // Runs a program while the server answers on this thread; its output
    // and exit code.
    std::string Run(const std::vector<std::string>& argv, int* exitCode) {
        testsupport::ChildProcess child(argv);
        std::string output;
        // -1 means still running. It stays so when the deadline passes, and the caller then gets
        // exit code -1, as it does for a program ended by a signal.
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // The server answers from this thread's event loop. A plain wait for the child would
            // block the very server the child is waiting for.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            status = child.Wait(1);
            if (status != -1) break;
        }
        output = child.ReadAll(1000);
        *exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return output;
    }
    // Port 0 stands for the recorder's configured port. The script's exit code is the verdict, and
    // its output is printed only on failure.
    void Viewer(const std::string& scenario, int port = 0) {
        int code = -1;
        const std::string out = Run({"/usr/bin/python3", VIEWER_CLIENT,
                                     std::to_string(port != 0 ? port : m_recorder.port), scenario},
                                    &code);
        EXPECT_EQ(code, 0) << scenario << ": " << out;
    }

    FakeRecorder m_recorder;
    testsupport::TempFolder m_folder;
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
};

TEST_F(HostLink, ViewersLogInAndDescribeTheChannels) {
    ASSERT_EQ(Call(HB_MSG_START), 1);
    Viewer("login");
    Viewer("three_failures");
    const std::string ok = "ID:admin IP:127.0.0.1";
    const std::vector<std::pair<MsgArg, std::string>> expected = {
        {EVT_REMOTE_LOGIN_FAILED, ok},
        {EVT_REMOTE_LOGIN_FAILED, "ID:nobody IP:127.0.0.1"},
        {EVT_REMOTE_LOGIN, ok},
    };
    // Let the server see the first viewer close.
    for (int i = 0; i < 100 && m_recorder.events.size() < 7; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Three events from the first viewer's logins, its logout, and three failures of the second
    // viewer make seven. Fatal when short, because the checks below index up to 6.
    ASSERT_GE(m_recorder.events.size(), 7u);
    EXPECT_EQ(std::vector(m_recorder.events.begin(), m_recorder.events.begin() + 3), expected);
    // At place 3, so the first viewer's logout was recorded before the second viewer's failures.
    EXPECT_EQ(m_recorder.events[3], std::make_pair(MsgArg{EVT_REMOTE_LOGOUT}, ok));
    for (std::size_t i = 4; i < 7; ++i)
        EXPECT_EQ(m_recorder.events[i].first, EVT_REMOTE_LOGIN_FAILED);
}

// With the account module's list at hand the server compares the password
// with the accounts' hashes itself; the module's own check is not asked.
TEST_F(HostLink, LoginsAreCheckedAgainstTheAccountHashes) {
    ASSERT_TRUE(InitPasswordHashing());
    // A low cost keeps the hashing quick; the hash carries what is needed to verify it.
    const PasswordHashCost cheap{1, 8192};
    AccountRecord admin{};
    std::strcpy(admin.Name, "admin");
    ASSERT_TRUE(HashPassword("secret", admin.PasswordHash, sizeof admin.PasswordHash, cheap));
    // The same password hash under another name. It goes into the list first, so the server has to
    // look for the name and cannot just take the first record.
    AccountRecord other = admin;
    std::strcpy(other.Name, "other");
    CreateIndexedList(&m_recorder.accountList);
    ASSERT_NE(m_recorder.accountList, nullptr);
    // The records live on this function's stack, so the list must not delete them.
    m_recorder.accountList->SetAutoDelete(false);
    m_recorder.accountList->Append(&other);
    m_recorder.accountList->Append(&admin);
    // The hub's own check would now refuse everyone, so a login that succeeds must have used the
    // hashes.
    m_recorder.accounts.clear();
    ASSERT_EQ(Call(HB_MSG_START), 1);
    Viewer("login");
    // No account opens nothing.
    m_recorder.accountList->RemoveAll();
    Viewer("no_account");
    m_recorder.accountList->Release();
    // Cleared because the server runs until TearDown and could otherwise be handed the released
    // list.
    m_recorder.accountList = nullptr;
}

TEST_F(HostLink, RequestsAreFramedHoweverTheyArriveAndHostileOnesClose) {
    ASSERT_EQ(Call(HB_MSG_START), 1);
    Viewer("framing");
    Viewer("hostile");
}

TEST_F(HostLink, ViewersReceiveEncodedFramesOfTheDisplayedPictures) {
    ASSERT_EQ(Call(HB_MSG_START), 1);
    Viewer("frames");
}

TEST_F(HostLink, StartSaysWhetherTheServerListensAndPortChangesAreChecked) {
    QTcpServer taken;
    // Another listener holds the port, so the start has to report 0.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, static_cast<quint16>(m_recorder.port)));
    EXPECT_EQ(Call(HB_MSG_START), 0);
    taken.close();
    // The failed start leaves the module able to try again once the port is free.
    EXPECT_EQ(Call(HB_MSG_START), 1);
    // The port in use, 0 and 70000 change nothing.
    for (MsgArg port : {MsgArg{m_recorder.port}, MsgArg{0}, MsgArg{70000}}) {
        Call(HB_MSG_SET_PORT, port);
        Viewer("connect");
    }
    const int other = testsupport::FreePort();
    Call(HB_MSG_SET_PORT, other);
    // The new port works at once, without another start, and the old one no longer answers.
    Viewer("connect", other);
    Viewer("refused");
    Call(HB_MSG_STOP);
    Viewer("refused", other);
}

// ------------------------------------------------------------ web files

class WebFiles : public HostLink {
protected:
    void SetUp() override {
        // The base part creates the recorder and loads the module. The server is started at the
        // end, once the files are in place.
        HostLink::SetUp();
        const fs::path root = m_folder / "WebViewer";
        fs::create_directories(root / "folder");
        fs::create_directories(root / "mobile");
        fs::create_directories(root / "LOG");
        testsupport::WriteBytes(root / "index.html", std::string("<html>root</html>"));
        testsupport::WriteBytes(root / "PDA-Viewer.html", std::string("<html>pda</html>"));
        testsupport::WriteBytes(root / "folder/index.html", std::string("<html>folder</html>"));
        testsupport::WriteBytes(root / "mobile/index.html", std::string("<html>mobile</html>"));
        testsupport::WriteBytes(root / "LOG/20261216.txt", std::string("event log"));
        // Beside the web root, one level up, where "../secret.txt" would lead.
        testsupport::WriteBytes(m_folder / "secret.txt", std::string("outside"));
        fs::create_symlink(m_folder / "secret.txt", root / "link.txt");
        // Unlike link.txt this link stays inside the root, yet it must be refused too.
        fs::create_symlink(root / "index.html", root / "inner.html");
        std::string zip(300000, '\0');
        // The bytes vary along the file, so a block that is lost, repeated or out of place shows
        // in the comparison.
        for (std::size_t i = 0; i < zip.size(); ++i) zip[i] = static_cast<char>((i * 7919u) >> 3);
        testsupport::WriteBytes(root / "WV_bin.zip", zip);
        ASSERT_EQ(Call(HB_MSG_START), 1);
    }

    struct Fetch {
        std::string status;
        std::string headers;
        std::string body;
    };
    Fetch Get(const std::vector<std::string>& options, const std::string& path) {
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-s",
                                         "--max-time",
                                         "20",
                                         "-o",
                                         (m_folder / "body").string(),
                                         "-D",
                                         (m_folder / "headers").string(),
                                         "-w",
                                         "%{http_code}"};
        // The extra options go before the address, which is the last argument.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(m_recorder.port) + path);
        std::error_code ec;
        // An answer without a body may leave no new file, and the body of the previous request
        // would then be taken for this one.
        fs::remove(m_folder / "body", ec);
        int code = -1;
        Fetch out;
        // With body and headers sent to files, the status code is all that curl prints.
        out.status = Run(argv, &code);
        out.headers =
            fs::exists(m_folder / "headers") ? testsupport::ReadBytes(m_folder / "headers") : "";
        out.body = fs::exists(m_folder / "body") ? testsupport::ReadBytes(m_folder / "body") : "";
        return out;
    }
};

TEST_F(WebFiles, PagesAreServedWithTheirHeadersAndDefaultPages) {
    const std::vector<std::string> pocketPc = {"-H", "UA-OS: Windows CE (Pocket PC)"};
    struct Case {
        std::vector<std::string> options;
        std::string path;
        std::string body;
    };
    // A Pocket PC gets its own page for "/" alone; in /mobile/ it gets the ordinary index. A
    // folder works with or without its final slash, and a query is ignored.
    const Case cases[] = {
        {{}, "/", "<html>root</html>"},
        {{}, "/index.html", "<html>root</html>"},
        {pocketPc, "/", "<html>pda</html>"},
        {pocketPc, "/mobile/", "<html>mobile</html>"},
        {{}, "/folder", "<html>folder</html>"},
        {{}, "/folder/", "<html>folder</html>"},
        {{}, "/folder/index.html?x=1", "<html>folder</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetch f = Get(c.options, c.path);
        EXPECT_EQ(f.status, "200");
        EXPECT_EQ(f.body, c.body);
        EXPECT_NE(f.headers.find("Content-Type: text/html\r\n"), std::string::npos) << f.headers;
        // The line end is part of the search, so a length of 17 cannot be matched by 170.
        EXPECT_NE(f.headers.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_NE(f.headers.find("Connection: close\r\n"), std::string::npos);
    }
    const Fetch zip = Get({}, "/WV_bin.zip");
    EXPECT_EQ(zip.status, "200");
    EXPECT_NE(zip.headers.find("Content-Type: application/zip\r\n"), std::string::npos);
    // Not EXPECT_EQ, which would print 300000 bytes of each side on a mismatch.
    EXPECT_TRUE(zip.body == testsupport::ReadBytes(m_folder / "WebViewer/WV_bin.zip"));
}

TEST_F(WebFiles, NothingOutsideTheRootNorTheEventLogIsServed) {
    // Without this option curl resolves "." and ".." itself, and the server would never see them.
    const std::vector<std::string> asIs = {"--path-as-is"};
    // Some of these name a page that does exist inside the root, as /folder/../index.html and
    // /inner.html do. They are refused for the way they get there.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {asIs, "/../secret.txt"},
        {asIs, "/folder/../../secret.txt"},
        {asIs, "/folder/../index.html"},
        {asIs, "/./index.html"},
        {asIs, "//index.html"},
        {{}, "/%2e%2e/secret.txt"},
        {{}, "/link.txt"},
        {{}, "/inner.html"},
        {{}, "/LOG/20261216.txt"},
        {{}, "/log/20261216.txt"},
        {{}, "/LOG/"},
        {{}, "/missing.html"},
    };
    for (const auto& [options, path] : cases) {
        SCOPED_TRACE(path);
        const Fetch f = Get(options, path);
        EXPECT_EQ(f.status, "404");
        // A 404 status is not enough: the body must not carry any of the files' contents either.
        EXPECT_EQ(f.body.find("outside"), std::string::npos);
        EXPECT_EQ(f.body.find("event log"), std::string::npos);
        EXPECT_EQ(f.body.find("<html>"), std::string::npos);
    }
}

// A real browser, headless, loads a page whose script waits for its image:
// the page, the script and the image must each arrive whole and typed.
TEST_F(WebFiles, AHeadlessBrowserLoadsAPageWithItsImageAndScript) {
    const fs::path browser = "/usr/bin/chromium";
    if (!fs::exists(browser)) GTEST_SKIP() << "no " << browser << ": the browser check did not run";
    const fs::path root = m_folder / "WebViewer";
    // The load event fires after the image has been fetched, so the text changes only once script
    // and image are in. A broken image would read "image 0x0".
    testsupport::WriteBytes(root / "view.html",
                            std::string("<html><head><script src=\"view.js\"></script></head>"
                                        "<body><img id=\"pic\" src=\"pic.png\">"
                                        "<p id=\"out\">not loaded</p></body></html>"));
    testsupport::WriteBytes(
        root / "view.js", std::string("window.addEventListener('load', () => {\n"
                                      "  const pic = document.getElementById('pic');\n"
                                      "  document.getElementById('out').textContent =\n"
                                      "    'image ' + pic.naturalWidth + 'x' + pic.naturalHeight;\n"
                                      "});\n"));
    int made = -1;
    // An unusual size, so "7x5" in the page can only come from this file.
    testsupport::RunProgram(
        {"/usr/bin/convert", "-size", "7x5", "xc:red", (root / "pic.png").string()}, 30, &made);
    ASSERT_EQ(made, 0);
    int code = -1;
    // A profile in the temp folder keeps the run apart from the user's own browser data.
    const std::string dom =
        Run({browser.string(), "--headless", "--no-sandbox", "--disable-gpu", "--log-level=3",
             "--user-data-dir=" + (m_folder / "profile").string(), "--dump-dom",
             "http://127.0.0.1:" + std::to_string(m_recorder.port) + "/view.html"},
            &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(dom.find("<p id=\"out\">image 7x5</p>"), std::string::npos) << dom;
}

TEST_F(WebFiles, AConnectionGetsOneAnswerWhateverElseItSends) {
    Viewer("web_once");
}

TEST_F(WebFiles, ASlowBrowserHoldsUpNoViewer) {
    // At about 1 KB a second the 300000 bytes take nearly five minutes, far longer than the viewer
    // needs below.
    testsupport::ChildProcess slow(
        {"/usr/bin/curl", "-s", "--limit-rate", "1k", "-o", "/dev/null",
         "http://127.0.0.1:" + std::to_string(m_recorder.port) + "/WV_bin.zip"});
    // Gives the server time to accept the browser and start its answer, so the download is under
    // way when the viewer connects.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Viewer("login");
    EXPECT_EQ(slow.Wait(0), -1);  // the browser is still downloading
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first test: the server's sockets depend on the event loop that the
    // tests drive from this thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The tests run first, as the argument, so the pool threads are ended after the last test and
    // while the application object still exists.
    return testsupport::EndQtPoolThreads(RUN_ALL_TESTS());
}
