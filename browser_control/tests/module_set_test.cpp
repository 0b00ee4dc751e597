// Signed module sets: only a set whose every file the publisher's key vouches
// for is put in place and opened; the loader is never reached otherwise.
#include "module_set.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/dynlib.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Records what the set would have opened, and opens a harmless system
// library in its place.
class RecordingLoader : public browser::LibraryLoader {
public:
    // The path is noted before anything is opened, so a request counts even if the system library
    // fails to open. The set's own files hold plain text such as "the hub", which no dynamic
    // loader accepts, so a real library has to stand in for them if the caller is to go on to its
    // next one.
    std::unique_ptr<platform::DynamicLibrary> Open(const fs::path& path,
                                                   std::string* error) override {
        opened.push_back(path);
        return platform::DynamicLibrary::Open("/usr/lib/x86_64-linux-gnu/libz.so.1", error);
    }
    // Requests in the order they came. Load() empties it before each run, so an empty vector
    // afterwards means the loader was not reached.
    std::vector<fs::path> opened;
};

// Builds the description that the fixture's "pack" command reads. Text is joined without escaping,
// so names and contents must hold no quotes, backslashes or control characters. Json({{"a", "b"}})
// gives {"files":{"a":"b"},"unlisted":{},"omit":[],"tamper":[]}.
std::string Json(const std::map<std::string, std::string>& files,
                 const std::map<std::string, std::string>& unlisted = {},
                 const std::vector<std::string>& omit = {},
                 const std::vector<std::string>& tamper = {}) {
    auto object = [](const std::map<std::string, std::string>& m) {
        std::string out = "{";
        // `out` starts as the bracket alone, so a size of 1 marks the first entry, which takes no
        // comma before it.
        for (const auto& [k, v] : m)
            out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":\"" + v + "\"");
        return out + "}";
    };
    auto list = [](const std::vector<std::string>& v) {
        std::string out = "[";
        for (const auto& s : v) out += (out.size() > 1 ? "," : "") + ("\"" + s + "\"");
        return out + "]";
    };
    return "{\"files\":" + object(files) + ",\"unlisted\":" + object(unlisted) +
           ",\"omit\":" + list(omit) + ",\"tamper\":" + list(tamper) + "}";
}

// Load() asks for HubRelay.so and PelkSkin.so only. PX_Canvas.so and the skin file are there so
// that the tests can damage something that is never asked for by name and still expect the whole
// set to be refused.
const std::map<std::string, std::string> kSet = {
    {"HubRelay.so", "the hub"},
    {"PelkSkin.so", "the skin toolkit"},
    {"PX_Canvas.so", "a module the hub binds"},
    {"skins/Purple/DVR/UIInfo.txt", "a parsed skin file"},
};

class ModuleSet : public ::testing::Test {
protected:
    // Makes two key pairs but keeps only the publisher's public key. An archive signed with the
    // stranger's key is therefore well formed in itself and differs only in who signed it.
    void SetUp() override {
        for (const char* who : {"publisher", "stranger"}) {
            fs::create_directory(m_temp / who);
            Python({"keygen", (m_temp / who).string()});
        }
        m_key = *browser::ParsePublicKey(testsupport::ReadBytes(m_temp / "publisher/public.key"));
    }

    // Returns void because ASSERT_EQ leaves the function it stands in with a plain return. A
    // failure ends this helper and marks the test as failed, while the caller carries on.
    void Python(std::vector<std::string> args) {
        // Both strings go in front in this order, so {"keygen", dir} runs as python3, the fixture
        // script, keygen, dir.
        args.insert(args.begin(), {"/usr/bin/python3", ARCHIVE_FIXTURES});
        // Starts at a value that is not success, so the check below cannot pass unless an exit
        // code of 0 was stored.
        int rc = -1;
        const std::string out = testsupport::RunProgram(args, 60, &rc);
        ASSERT_EQ(rc, 0) << out;
    }

    // The description and the archive have the same two paths on each call, so an archive has to
    // be installed before the next one is packed. `signer` names one of the folders made in
    // SetUp().
    fs::path Pack(const std::string& contents, const char* signer = "publisher") {
        const fs::path json = m_temp / "contents.json";
        const fs::path zip = m_temp / "WV_bin.zip";
        testsupport::WriteBytes(json, contents);
        Python({"pack", (m_temp / signer / "secret.key").string(), zip.string(), json.string()});
        return zip;
    }

    // Checks against the publisher's key whoever signed the archive, which is what makes the
    // stranger's archive fail.
    bool Install(const fs::path& zip, std::string* error) {
        return browser::InstallModuleSet(zip, SetFolder(), m_key, {}, error);
    }

    // Lies several levels down in folders the fixture does not create, so the installer has to
    // make the parents too. The set is the sole expected entry in its parent, which lets the tests
    // find leftovers by counting.
    fs::path SetFolder() const { return m_temp / "cache/Movara/XKT/127.0.0.1_8080"; }

    // Judges a load by what reached the loader and by `error`, not by the call's return value. The
    // recorder is emptied first, so a second load in the same test does not see the requests of
    // the first. PelkSkin.so is asked for before HubRelay.so, and the result keeps that order.
    std::vector<fs::path> Load(std::string* error) {
        m_loader.opened.clear();
        browser::LoadFromModuleSet(SetFolder(), m_key, {"PelkSkin.so", "HubRelay.so"}, m_loader,
                                   error);
        return m_loader.opened;
    }

    testsupport::TempFolder m_temp{"browser-set-"};
    browser::PublicKey m_key;
    RecordingLoader m_loader;
};

TEST_F(ModuleSet, AValidSetIsPutInPlacePrivatelyAndOpenedFromThere) {
    std::string error;
    ASSERT_TRUE(Install(Pack(Json(kSet, {{"Stray.txt", "unlisted"}})), &error)) << error;
    // Comparing vectors checks the order as well as the names, and the full paths show that the
    // libraries come from the installed folder and not from the archive's surroundings.
    EXPECT_EQ(Load(&error),
              (std::vector<fs::path>{SetFolder() / "PelkSkin.so", SetFolder() / "HubRelay.so"}));
    EXPECT_EQ(testsupport::ReadBytes(SetFolder() / "skins/Purple/DVR/UIInfo.txt"),
              "a parsed skin file");
    EXPECT_FALSE(fs::exists(SetFolder() / "Stray.txt"));  // not listed, not unpacked
    struct stat info {};
    // Covers a folder above the set, the set and a folder inside it, since each is created at a
    // different step of the installation.
    for (const fs::path& p : {SetFolder().parent_path(), SetFolder(), SetFolder() / "skins"}) {
        ASSERT_EQ(stat(p.c_str(), &info), 0);
        // The mask keeps the set-user, set-group and sticky bits too, so equality with 0700 rules
        // those out along with access for others.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << p;
    }
    // Owner read and write is enough even for a library: loading a shared object on Linux needs
    // read permission, not the execute bit.
    ASSERT_EQ(stat((SetFolder() / "PX_Canvas.so").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Only the set itself is left beside it: no fresh or old folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(SetFolder().parent_path()), fs::directory_iterator()),
        1);
}

TEST_F(ModuleSet, ArchivesTheKeyDoesNotVouchForAreRefusedAndLeaveNoSet) {
    const struct {
        const char* what;
        std::string contents;
        const char* signer;
    } cases[] = {
        {"a library changed after signing", Json(kSet, {}, {}, {"PX_Canvas.so"}), "publisher"},
        {"a listed file missing", Json(kSet, {}, {"skins/Purple/DVR/UIInfo.txt"}), "publisher"},
        {"signed by another key", Json(kSet), "stranger"},
    };
    // All the cases share one set folder, and each begins with a good installation. This makes the
    // refusal prove two things: the bad archive is not put in place, and the set that was there
    // before does not survive it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(Install(Pack(Json(kSet)), &error)) << error;  // an older good set
        EXPECT_FALSE(Install(Pack(c.contents, c.signer), &error));
        // If the older set stayed, a refused update would go unnoticed and the old modules would
        // be loaded again.
        EXPECT_FALSE(fs::exists(SetFolder()));
        EXPECT_TRUE(Load(&error).empty());
        // The parent must still exist, as directory_iterator throws otherwise, and it must be
        // empty: a half-unpacked folder left by the failed attempt would make the count 1.
        EXPECT_EQ(std::distance(fs::directory_iterator(SetFolder().parent_path()),
                                fs::directory_iterator()),
                  0);
    }
}

TEST_F(ModuleSet, AChangedInstalledSetIsNeverOpened) {
    // "the hux" is as long as "the hub", 7 bytes, so the size does not give the change away and
    // the contents have to be compared. The link's target need not exist, because the entry itself
    // is what has to be noticed.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"a library rewritten",
         [](const fs::path& set) { testsupport::WriteBytes(set / "HubRelay.so", "the hux"); }},
        {"a module rewritten, not one of the two opened",
         [](const fs::path& set) { testsupport::WriteBytes(set / "PX_Canvas.so", "another"); }},
        {"an unlisted library added",
         [](const fs::path& set) { testsupport::WriteBytes(set / "NQ_Extra.so", "code"); }},
        {"an unlisted library added as a link",
         [](const fs::path& set) { fs::create_symlink("/usr/lib/x.so", set / "QB_Link.so"); }},
        {"a parsed file removed",
         [](const fs::path& set) { fs::remove(set / "skins/Purple/DVR/UIInfo.txt"); }},
        {"a listed file made writable for others",
         [](const fs::path& set) {
             // Adding to 0600 gives 0602. The contents still match the manifest, so the mode alone
             // must cause the refusal.
             fs::permissions(set / "PelkSkin.so", fs::perms::others_write, fs::perm_options::add);
         }},
        {"the manifest rewritten",
         [](const fs::path& set) {
             // An extra newline changes no listed file, but the signature covers the manifest byte
             // for byte.
             testsupport::WriteBytes(set / "MANIFEST",
                                     testsupport::ReadBytes(set / "MANIFEST") + "\n");
         }},
        {"the folder opened to others",
         [](const fs::path& set) {
             // Turns 0700 into 0701, which lets others pass through the folder without listing it.
             // Even that is too much.
             fs::permissions(set, fs::perms::others_exec, fs::perm_options::add);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(Install(Pack(Json(kSet)), &error)) << error;
        // Shows that the set loads before it is touched, so the refusal below can only come from
        // the change. It also shows that a new installation replaces the set damaged by the
        // previous case.
        ASSERT_EQ(Load(&error).size(), 2u) << error;
        c.change(SetFolder());
        EXPECT_TRUE(Load(&error).empty());
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(ModuleSet, FilesTheHubWritesWhileRunningDoNotSpoilTheSet) {
    // The files written below are as unlisted as NQ_Extra.so in the test above, yet the set must
    // still load. The difference is that none of them is a library, including the one in a new
    // subfolder.
    std::string error;
    ASSERT_TRUE(Install(Pack(Json(kSet)), &error)) << error;
    testsupport::WriteBytes(SetFolder() / "Config.txt", "[System]\n");
    testsupport::WriteBytes(SetFolder() / "Config.key", "key");
    testsupport::WriteBytes(SetFolder() / "Account.uas", "accounts");
    fs::create_directories(SetFolder() / "WebViewer/LOG");
    testsupport::WriteBytes(SetFolder() / "WebViewer/LOG/2026_12_16.txt", "Login");
    EXPECT_EQ(Load(&error).size(), 2u) << error;
}

// Installing succeeds because the archive is properly signed and the manifest's files are all
// there; the refusal comes at loading. PelkSkin.so is listed and asked for first, yet it is not
// opened either, so the names are checked before the first library is opened.
TEST_F(ModuleSet, ALibraryTheManifestDoesNotListIsNotOpened) {
    auto set = kSet;
    set.erase("HubRelay.so");
    std::string error;
    ASSERT_TRUE(Install(Pack(Json(set, {{"HubRelay.so", "unlisted hub"}})), &error)) << error;
    EXPECT_TRUE(Load(&error).empty());
    EXPECT_NE(error.find("HubRelay.so"), std::string::npos) << error;
}

// Takes real keys and a real signature from the fixture, then changes one part at a time, so each
// refusal has a single cause.
TEST(Signature, KeysAndSignatureFilesInMinisignFormat) {
    testsupport::TempFolder temp("browser-sig-");
    int rc = -1;
    testsupport::RunProgram({"/usr/bin/python3", ARCHIVE_FIXTURES, "keygen", temp.Path()}, 60, &rc);
    ASSERT_EQ(rc, 0);
    const std::string keyFile = testsupport::ReadBytes(temp / "public.key");
    const auto key = browser::ParsePublicKey(keyFile);
    ASSERT_TRUE(key);
    // The key line alone is a key too; a line more or a wrong length is not.
    const std::string keyLine = keyFile.substr(keyFile.find('\n') + 1);
    EXPECT_TRUE(browser::ParsePublicKey(keyLine));
    // The comment line, the key line and a second key line.
    EXPECT_FALSE(browser::ParsePublicKey(keyFile + keyLine));
    // Four base64 characters stand for three bytes, so the rest still decodes, but to 39 bytes
    // instead of the 42 of a minisign public key.
    EXPECT_FALSE(browser::ParsePublicKey(keyLine.substr(4)));

    // The message through the fixture's signer: one signed manifest.
    testsupport::WriteBytes(temp / "contents.json", "{\"files\":{\"a\":\"b\"}}");
    testsupport::RunProgram(
        {"/usr/bin/python3", ARCHIVE_FIXTURES, "pack", (temp / "secret.key").string(),
         (temp / "a.zip").string(), (temp / "contents.json").string()},
        60, &rc);
    ASSERT_EQ(rc, 0);
    std::string error;
    auto zip = browser::SafeZip::Open(temp / "a.zip", {}, &error);
    ASSERT_TRUE(zip) << error;
    // Read() refuses entries above the cap of 4096 bytes; both files are far smaller, so the
    // results can be dereferenced.
    const std::string manifest = *zip->Read("MANIFEST", 4096, &error);
    const std::string signature = *zip->Read("MANIFEST.minisig", 4096, &error);
    EXPECT_TRUE(browser::VerifySignature(*key, manifest, signature, &error)) << error;

    // Gives the four lines of a minisign signature: untrusted comment, signature, trusted comment,
    // global signature. The text must end in a newline, because without one find() returns npos
    // and end + 1 wraps round to 0.
    auto lines = [&signature] {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < signature.size()) {
            const std::size_t end = signature.find('\n', at);
            out.push_back(signature.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }();
    // Puts a newline after each line, the last included, so joining the unchanged lines gives back
    // the original text.
    auto join = [](const std::vector<std::string>& l) {
        std::string out;
        for (const auto& s : l) out += s + "\n";
        return out;
    };
    // Works on a copy, so each case below starts from the good signature.
    auto with = [&](std::size_t line, std::string text) {
        auto changed = lines;
        changed[line] = std::move(text);
        return join(changed);
    };
    // The legacy tag over the same bytes: the tag is not signed, so a
    // signature must not be accepted under the other way of hashing.
    std::string legacy = lines[1];
    {
        // Ample room: a minisign signature is 74 bytes, made of a 2-byte tag, an 8-byte key id and
        // 64 bytes of signature. `n` receives the decoded length.
        std::vector<unsigned char> raw(200);
        std::size_t n = 0;
        ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), legacy.data(), legacy.size(), nullptr,
                                    &n, nullptr, sodium_base64_VARIANT_ORIGINAL),
                  0);
        // Minisign writes "ED" for a message that is hashed first and "Ed" for one signed as it
        // stands, so this one byte switches the method and leaves the signature bytes alone.
        raw[1] = 'd';
        char text[200];
        // 74 bytes become 100 characters and a terminating zero, which fits the buffer and lets
        // the result be assigned as a C string.
        sodium_bin2base64(text, sizeof text, raw.data(), n, sodium_base64_VARIANT_ORIGINAL);
        legacy = text;
    }
    // The signature line alone does not cover the trusted comment; the global signature does. That
    // is why changing the comment and dropping the fourth line must each be refused although the
    // manifest itself is intact.
    const struct {
        const char* what;
        std::string message;
        std::string signature;
    } refused[] = {
        {"another message", manifest + " ", signature},
        {"the trusted comment changed", manifest, with(2, lines[2] + "x")},
        {"the legacy tag", manifest, with(1, legacy)},
        {"no global signature", manifest, join({lines[0], lines[1], lines[2]})},
        {"garbage", manifest, "untrusted comment: x\n!!!\ntrusted comment: y\n!!!\n"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(browser::VerifySignature(*key, c.message, c.signature, &error)) << c.what;
}

TEST(Manifest, LinesAreHashSizeAndPlainPath) {
    // 'a' is a valid hexadecimal digit and 'g' the first letter past them. Dropping one character
    // leaves 63 digits, one too few.
    const std::string hash(64, 'a');
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {hash + " 12 HubRelay.so\n" + hash + " 0 skins/a b.txt\n", true},
        {hash + " 12 ../HubRelay.so\n", false},
        {hash + " 12 /abs\n", false},
        {hash + " -1 a\n", false},
        {hash + " 12x a\n", false},
        {hash.substr(1) + " 12 a\n", false},
        {std::string(64, 'g') + " 12 a\n", false},
        {hash + " 12 a\n" + hash + " 3 a\n", false},
        {hash + " 12 MANIFEST\n", false},
        {hash + " 12\n", false},
    };
    // The limit of 100 entries is out of reach here, so only the form of the lines decides.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(browser::ParseManifest(c.text, 100, &error).has_value(), c.accepted) << c.text;
    }
    std::string many;
    // The names f0 to f4 differ because a repeated path is refused in its own right.
    for (int i = 0; i < 5; ++i) many += hash + " 1 f" + std::to_string(i) + "\n";
    // The limit is inclusive: five lines pass with 5 and fail with 4. The null error pointer also
    // requires the parser to manage without somewhere to put its message.
    EXPECT_TRUE(browser::ParseManifest(many, 5, nullptr));
    EXPECT_FALSE(browser::ParseManifest(many, 4, nullptr));
}

}  // namespace
