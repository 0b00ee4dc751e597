// The PC description against fixture files in place of /proc, /sys and /etc.
#include "pc_survey.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dynlib.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture for each test, so each starts with its own folder, and a file
// the test does not write is a missing file to SurveyPc.
class Survey : public ::testing::Test {
protected:
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories((m_root / relative).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // Run reads it.
        std::ofstream(m_root / relative) << text;
    }
    PcSysInfoRecord Run(const sysinfo::RuntimeFacts& runtime = {}) {
        PcSysInfoRecord record;
        std::memset(&record, 0x5A, sizeof record);  // every byte must be written
        sysinfo::SurveyPc(m_root, runtime, record);
        return record;
    }
    testsupport::TempFolder m_folder{"survey-"};
    // Initialised from m_folder, so it must stay declared after it.
    const fs::path m_root = m_folder.Path();
};

}  // namespace

TEST_F(Survey, ReadsProcessorMemorySystemAndMaker) {
    // The tab before each colon checks that keys are trimmed before they are compared.
    Write("proc/cpuinfo",
          "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz\n\n"
          "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\n");
    // 16303452 / 1024 is 15921.3, which is rounded down to the 15921MB expected below.
    Write("proc/meminfo", "MemTotal:       16303452 kB\nMemFree:         1234 kB\n");
    // The NAME line comes first and must not be taken for PRETTY_NAME; the double quotes must be
    // gone from the result.
    Write("etc/os-release",
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    Write("sys/class/dmi/id/sys_vendor", "Maker Ltd\n");
    Write("sys/class/dmi/id/product_name", "Box 9000\n");
    // The values follow the declaration order of the structs. The empty third text of each display
    // is its memory, which has to come out as "n/a".
    sysinfo::RuntimeFacts runtime{"Linux 6.1.0 x86_64",
                                  "Qt 6.4.2 (xcb)",
                                  {{"Acme", "HDMI-1 Panel", "", "1920 x 1080 (24 bit) (60Hz)"},
                                   {"Acme", "DP-2", "", "1280 x 1024 (24 bit) (75Hz)"}}};
    const PcSysInfoRecord record = Run(runtime);
    EXPECT_STREQ(record.processor, "Test CPU @ 3.00GHz");
    EXPECT_STREQ(record.physicalMemory, "15921MB RAM");
    EXPECT_STREQ(record.operatingSystem, "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0 x86_64)");
    EXPECT_STREQ(record.systemManufacturer, "Maker Ltd");
    EXPECT_STREQ(record.systemModel, "Box 9000");
    EXPECT_STREQ(record.graphicsVersion, "Qt 6.4.2 (xcb)");
    EXPECT_EQ(record.displayCount, 2);
    EXPECT_STREQ(record.displays[1].chip, "DP-2");
    EXPECT_STREQ(record.displays[1].memory, "n/a");
    EXPECT_STREQ(record.displays[0].mode, "1920 x 1080 (24 bit) (60Hz)");
    // Entries past the displays found stay zero.
    const PcDisplayInfo zero{};
    // Compares all 400 bytes, so a single 0x5A left over from Run would fail the test.
    EXPECT_EQ(std::memcmp(&record.displays[2], &zero, sizeof zero), 0);
}

TEST_F(Survey, MissingFilesGiveNotAvailableAndTheRestIsStillRead) {
    // The file and its key exist here but the value is no number, which must give the same "n/a"
    // as the missing cpuinfo.
    Write("proc/meminfo", "MemTotal: garbage\n");
    // Covers single quotes, and a run without a kernel text, where no brackets are added to the
    // name.
    Write("etc/os-release", "PRETTY_NAME='Tiny OS'\n");
    const PcSysInfoRecord record = Run();
    EXPECT_STREQ(record.processor, "n/a");
    EXPECT_STREQ(record.physicalMemory, "n/a");
    EXPECT_STREQ(record.systemModel, "n/a");
    EXPECT_STREQ(record.operatingSystem, "Tiny OS");
    EXPECT_EQ(record.displayCount, 0);
}

TEST_F(Survey, ElevenDisplaysAreCountedAndTenKept) {
    sysinfo::RuntimeFacts runtime;
    for (int i = 0; i < 11; ++i)
        runtime.displays.push_back({"M", "chip" + std::to_string(i), "", ""});
    const PcSysInfoRecord record = Run(runtime);
    EXPECT_EQ(record.displayCount, 11);
    // Index 9 is the last slot of the array. The eleventh display, chip10, is only counted, since
    // writing it would run past the end of the record.
    EXPECT_STREQ(record.displays[9].chip, "chip9");
}

TEST_F(Survey, LongTextsAreCutToTheirFieldWithoutSplittingACharacter) {
    Write("etc/os-release", "PRETTY_NAME=\"" + std::string(150, 'x') + "\"\n");
    // 99 bytes leave room for 49 two-byte characters only, not a half one.
    std::string umlauts;
    // 60 characters of two bytes make 120 bytes. The limit of 99 falls on the second byte of the
    // 50th character, so the copy steps back to 98.
    for (int i = 0; i < 60; ++i) umlauts += "\xC3\xA4";
    Write("sys/class/dmi/id/sys_vendor", umlauts + "\n");
    const PcSysInfoRecord record = Run();
    EXPECT_EQ(std::strlen(record.operatingSystem), 99u);
    EXPECT_EQ(record.displayCount, 0);  // the cut text does not run into the next field
    EXPECT_EQ(std::string(record.systemManufacturer), umlauts.substr(0, 98));
}

TEST(HostSurveyLibrary, RecordIsZeroBeforeInitAndFilledAfter) {
    auto library = platform::DynamicLibrary::Open(SURVEY_LIBRARY);
    ASSERT_TRUE(library);
    auto init = library->Function<PcSysInfoInitFn>("Init");
    auto get = library->Function<GetPcSysInfoFn>("GetPCSysInfo");
    ASSERT_TRUE(init && get);
    const PcSysInfoRecord zero{};
    // This check has to come before init(), because get() returns the address of the one record
    // that init() fills in place.
    EXPECT_EQ(std::memcmp(get(), &zero, sizeof zero), 0);
    EXPECT_EQ(init(), 1);
    // The real machine's files are read here, so only the presence of a text can be checked; "n/a"
    // would pass too.
    EXPECT_NE(get()->physicalMemory[0], '\0');
    // The system name that uname reports is part of this text, whatever the distribution calls
    // itself.
    EXPECT_NE(std::string(get()->operatingSystem).find("Linux"), std::string::npos);
}
