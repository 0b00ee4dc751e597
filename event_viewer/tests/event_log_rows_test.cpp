// The day files as the viewer reads them: lines written by the hub's own
// event log writer, and damaged or forged lines written by hand beside them.
#include "event_log_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "event_log/event_log_writer.h"
#include "event_log_fixture.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

namespace fs = std::filesystem;
using namespace eventviewer;

namespace {

// A copy of a row's four fields. The rows only look into their own line blocks, so the tests copy
// the bytes out and can compare them after a temporary EventLogRows is gone.
struct Fields {
    std::string dateTime, channel, category, text;
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fields. Without it a failed comparison would print the object's raw bytes.
void PrintTo(const Fields& f, std::ostream* out) {
    *out << "{" << f.dateTime << "|" << f.channel << "|" << f.category << "|" << f.text << "}";
}

Fields FieldsOf(const EventLogRow& row) {
    return {std::string(row.DateTime()), std::string(row.Channel()), std::string(row.Category()),
            std::string(row.Text())};
}

std::vector<Fields> FieldsOf(const EventLogRows& rows) {
    std::vector<Fields> fields;
    for (const EventLogRow& row : rows) fields.push_back(FieldsOf(row));
    return fields;
}

std::vector<std::string> Texts(const EventLogRows& rows) {
    std::vector<std::string> texts;
    for (const EventLogRow& row : rows) texts.emplace_back(row.Text());
    return texts;
}

// Loads on the calling thread with a flag that nobody raises, so the result is the whole range.
// Tests of the stop flag call LoadEventLog directly instead.
EventLogRows Load(const fs::path& folder, LogDate start, LogDate end) {
    const std::atomic<bool> stop{false};
    return LoadEventLog(folder, start, end, stop);
}

// In a usual line the channel starts at byte 22, the category at 27 and the text at 39. The first
// case shows it: 19 bytes of date and time, ';' at 19, "01" at 22, "EVENT" at 27 and "Video Loss"
// at 39.
TEST(EventLogRow, CutsAtTheFixedOffsetsUpToTheNextSemicolon) {
    // A wide field pushes the later ones back, but a narrow one does not pull them forward. With
    // channel "100" the ';' stands at 25, so the category starts at 28 and the text at 40. With
    // the short date "2024/3/5 4:07:09" the channel is still cut at 22, which is the blank before
    // EVENT, so it becomes " EVENT" and the category starts three bytes after its ';'.
    const struct {
        const char* line;
        Fields fields;
    } cases[] = {
        {"2024/03/05 14:07:09;  01;  EVENT;      Video Loss;",
         {"2024/03/05 14:07:09", "01", "EVENT", "Video Loss"}},
        {"2024/03/05 14:07:12;  00;  NETWORK;    Remote Login(admin);",
         {"2024/03/05 14:07:12", "00", "NETWORK", "Remote Login(admin)"}},
        // Every channel at once.
        {"2024/03/05 14:07:12;  -1;  SYSTEM;     Schedule(Reboot);",
         {"2024/03/05 14:07:12", "All", "SYSTEM", "Schedule(Reboot)"}},
        {"2024/03/05 14:07:12;  -01;  SYSTEM;     Login(admin);",
         {"2024/03/05 14:07:12", "All", "SYSTEM", "Login(admin)"}},
        {"2024/03/05 14:07:12;  -2;  SYSTEM;     x;", {"2024/03/05 14:07:12", "-2", "SYSTEM", "x"}},
        // Fields wider than usual move the later ones.
        {"2024/03/05 14:07:12;  100;  EVENT;      Video Loss;",
         {"2024/03/05 14:07:12", "100", "EVENT", "Video Loss"}},
        {"12024/03/05 14:07:12;  -01;  EVENT;      Video Loss;",
         {"12024/03/05 14:07:12", "All", "EVENT", "Video Loss"}},
        {"2024/03/05 14:07:12;  01;  TOOLONGAWORD;x;",
         {"2024/03/05 14:07:12", "01", "TOOLONGAWORD", "x"}},
        // Lines shorter than the offsets: the fields past the end are empty.
        {"2024/03/05 14:07:12;", {"2024/03/05 14:07:12", "", "", ""}},
        {"2024/03/05;", {"2024/03/05", "", "", ""}},
        {";", {"", "", "", ""}},
        {"2024/03/05 14:07:12;  05", {"2024/03/05 14:07:12", "05", "", ""}},
        {"2024/03/05 14:07:12;  05;  ALA", {"2024/03/05 14:07:12", "05", "ALA", ""}},
        // The last field runs to the end of a line without a closing ';'.
        {"2024/03/05 14:07:12;  05;  ALARM;      Door",
         {"2024/03/05 14:07:12", "05", "ALARM", "Door"}},
        // A field starts at its offset however early the ';' before it stands.
        {"2024/3/5 4:07:09;  1;  EVENT;      Video Loss;",
         {"2024/3/5 4:07:09", " EVENT", "    Video Loss", ""}},
        // Bytes that are not UTF-8 are kept as they are.
        {"2024/03/05 14:07:12;  00;  ALARM;      \xff\xfe\x80 door;",
         {"2024/03/05 14:07:12", "00", "ALARM", "\xff\xfe\x80 door"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Cut refuses a line only for having no ';' at all; missing fields come back empty. It
        // also turns channel -1, written "-1" or "-01", into "All", while -2 keeps its digits.
        const auto row = EventLogRow::Cut(c.line);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(FieldsOf(*row), c.fields);
    }
    EXPECT_FALSE(EventLogRow::Cut("").has_value());
    EXPECT_FALSE(EventLogRow::Cut("2024/03/05 14:07:12   00   ALARM  torn").has_value());
}

// Rows look into lines packed into blocks: they stay valid while the rows
// grow past many blocks and when the rows move.
TEST(EventLogRows, RowsKeepTheirFieldsWhileTheRowsGrowAndMove) {
    EventLogRows rows;
    // A refused line must leave no row behind: the size checked below counts the accepted lines
    // only.
    EXPECT_FALSE(rows.Add("no separator at all"));
    const std::string filler(200, 'x');
    constexpr int kLines = 20000;  // about 4 MiB of lines
    for (int i = 0; i < kLines; ++i) {
        // 10 + i % 90 stays between 10 and 99, so the channel is two digits wide in every line and
        // the later fields keep their usual offsets. The row number in front of the filler makes
        // each text unique, so a row that looks into the wrong block is noticed.
        ASSERT_TRUE(rows.Add("2024/03/05 14:07:09;  " + std::to_string(10 + i % 90) +
                             ";  EVENT;      " + std::to_string(i) + filler + ";"));
    }
    // This prefix is exactly 39 bytes long, so the text begins with the first 'y'. There is no
    // closing ';', and the text runs to wherever Add cuts the line.
    std::string longLine = "2024/03/05 14:07:12;  00;  ALARM;      ";
    longLine += std::string(3 * kMaxLineBytes, 'y');
    ASSERT_TRUE(rows.Add(longLine));

    // The fields are read only after the move, when the source no longer owns the blocks. Views
    // that pointed into the moved-from object would show up here.
    const EventLogRows moved = std::move(rows);
    ASSERT_EQ(moved.size(), static_cast<std::size_t>(kLines + 1));
    for (int i : {0, 1, 4999, 5000, kLines - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FieldsOf(moved[i]), (Fields{"2024/03/05 14:07:09", std::to_string(10 + i % 90),
                                              "EVENT", std::to_string(i) + filler}));
    }
    // Add keeps the first kMaxLineBytes of the line. The 39 bytes before the text count towards
    // that limit, which leaves kMaxLineBytes - 39 of the 'y's.
    EXPECT_EQ(moved[kLines].Text(), std::string(kMaxLineBytes - 39, 'y'));
    // A lower bound only: 39 bytes of prefix, the closing ';' and 200 of filler make 240 bytes a
    // line, or 4,800,000 for the 20000 lines. The digits of the row number and the long line come
    // on top.
    EXPECT_GE(moved.MemoryBytes(), static_cast<std::size_t>(kLines) * (filler.size() + 40));
}

// NextLogDate knows no month lengths: after day 31 it goes to day 1 of the next month, and after
// December to the next year. From 2024/2/28 to 2024/3/1 it therefore gives five names, two of them
// for days that do not exist.
TEST(LogDateWalk, VisitsDaysOneToThirtyOneOfEveryMonth) {
    const struct {
        LogDate start, end;
        std::vector<std::string> names;
    } cases[] = {
        {{2024, 1, 30},
         {2024, 2, 2},
         {"2024_01_30.txt", "2024_01_31.txt", "2024_02_01.txt", "2024_02_02.txt"}},
        // February's days 30 and 31 are probed like any other.
        {{2024, 2, 28},
         {2024, 3, 1},
         {"2024_02_28.txt", "2024_02_29.txt", "2024_02_30.txt", "2024_02_31.txt",
          "2024_03_01.txt"}},
        {{2023, 4, 30}, {2023, 5, 1}, {"2023_04_30.txt", "2023_04_31.txt", "2023_05_01.txt"}},
        {{2023, 12, 31}, {2024, 1, 1}, {"2023_12_31.txt", "2024_01_01.txt"}},
        {{2024, 6, 9}, {2024, 6, 9}, {"2024_06_09.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // The end day belongs to the range, so a start equal to the end still gives one name, and
        // a start after the end gives none.
        for (LogDate date = c.start; date <= c.end; date = NextLogDate(date))
            names.push_back(DayFileName(date));
        EXPECT_EQ(names, c.names) << DayFileName(c.start) << " to " << DayFileName(c.end);
    }
}

// Days written by the hub's writer: the rows come back in date order, and
// only from the days of the range.
TEST(LoadEventLog, ReadsTheWritersDayFilesOfTheRangeInOrder) {
    testsupport::TempFolder root;
    FixtureLog log(root.Path());
    // This line and the one of 2024/2/3 lie one day outside the range on either side. They would
    // appear in the result if the walk began too early or ran past its end.
    log.At({2024, 1, 29, 23, 59, 59}).Event(EVT_START_RECORD, 1);
    log.At({2024, 1, 30, 8, 0, 0}).Event(EVT_LOGIN, 0);
    log.At({2024, 1, 31, 9, 30, 5}).Text(EVT_REMOTE_LOGIN, "ID:guest IP:10.0.0.7");
    log.At({2024, 2, 1, 0, 0, 1}).Event(EVT_VIDEO_LOSS, 3);
    log.At({2024, 2, 2, 12, 0, 0}).Text(EVT_ALARM, "door");
    log.At({2024, 2, 3, 0, 0, 0}).Event(EVT_STOP_RECORD, 1);
    // Forged files for days no month has: the walk's probes find them, as
    // they find any file of a probed day's name.
    testsupport::WriteBytes(log.Folder() / "2024_02_32.txt",
                            "2024/02/32 00:00:00;  00;  ALARM;      forged;\r\n");

    const std::vector<Fields> expected = {
        {"2024/01/30 08:00:00", "00", "SYSTEM", "Login(operator)"},
        {"2024/01/31 09:30:05", "00", "NETWORK", "Remote Login(ID:guest IP:10.0.0.7)"},
        {"2024/02/01 00:00:01", "03", "EVENT", "Video Loss"},
        {"2024/02/02 12:00:00", "00", "ALARM", "Alarm(door)"},
    };
    EXPECT_EQ(FieldsOf(Load(log.Folder(), {2024, 1, 30}, {2024, 2, 2})), expected);
    // LoadEventLog does not swap a reversed range, it just finds nothing. Putting the two dates in
    // order is left to the dialog.
    EXPECT_TRUE(Load(log.Folder(), {2024, 2, 3}, {2024, 1, 30}).empty());
}

TEST(LoadEventLog, TheThirtiethAndThirtyFirstOfFebruaryFindNothing) {
    testsupport::TempFolder root;
    FixtureLog log(root.Path());
    log.At({2024, 2, 29, 10, 0, 0}).Event(EVT_START_RECORD, 1);
    log.At({2024, 3, 1, 10, 0, 0}).Event(EVT_STOP_RECORD, 1);
    // A day without a file does not end the load. The walk probes 34 names here, from January 30
    // to March 1, and only two of them exist.
    EXPECT_EQ(Texts(Load(log.Folder(), {2024, 1, 30}, {2024, 3, 1})),
              (std::vector<std::string>{"Start Record", "Stop Record"}));
    EXPECT_TRUE(Load(log.Folder(), {2024, 2, 30}, {2024, 2, 31}).empty());
}

// The writer's channel -1 must come back as "All", while an ordinary channel such as 12 keeps its
// number.
TEST(LoadEventLog, ASystemLineForEveryChannelShowsAll) {
    testsupport::TempFolder root;
    FixtureLog log(root.Path());
    log.At({2024, 5, 6, 7, 8, 9}).Event(EVT_LOGOUT, -1);
    log.At({2024, 5, 6, 7, 8, 10}).Event(EVT_LOGIN, 12);
    const std::vector<Fields> expected = {
        {"2024/05/06 07:08:09", "All", "SYSTEM", "Logout(operator)"},
        {"2024/05/06 07:08:10", "12", "SYSTEM", "Login(operator)"},
    };
    EXPECT_EQ(FieldsOf(Load(log.Folder(), {2024, 5, 6}, {2024, 5, 6})), expected);
}

// A torn or forged line among the writer's lines is skipped; every line
// after it is still read.
TEST(LoadEventLog, ADamagedLineHidesNothingAfterIt) {
    const char* damaged[] = {
        "",                                         // an empty line
        "2024/07/08 10:00:0",                       // a torn last write
        "\x00\x01\x02 binary",                      // control bytes
        "\xff\xfe\xfd not UTF-8 and no separator",  // another encoding
    };
    for (const char* bad : damaged) {
        SCOPED_TRACE(bad);
        testsupport::TempFolder root;
        FixtureLog log(root.Path());
        log.At({2024, 7, 8, 9, 0, 0}).Event(EVT_START_RECORD, 2);
        // The damaged line lands between the first and the second line of the writer. Having no
        // ';' it gives no row, and the two later texts prove that reading went on behind it.
        log.Append({2024, 7, 8}, std::string(bad) + "\r\n");
        log.At({2024, 7, 8, 11, 0, 0}).Event(EVT_STOP_RECORD, 2);
        log.At({2024, 7, 8, 12, 0, 0}).Text(EVT_ALARM, "gate");
        EXPECT_EQ(Texts(Load(log.Folder(), {2024, 7, 8}, {2024, 7, 8})),
                  (std::vector<std::string>{"Start Record", "Stop Record", "Alarm(gate)"}));
    }
}

TEST(LogLineReader, SplitsAtLfWithOrWithoutCr) {
    const struct {
        // A std::string, not a C string, because one case holds a NUL byte. That case passes the
        // length 5 explicitly; without it the string would end after "a".
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a;\r\nb;\r\n", {"a;", "b;"}},
        {"a;\nb;\n", {"a;", "b;"}},
        {"a;\r\nb;\nc;", {"a;", "b;", "c;"}},  // the last line needs no line end
        {"a\rb;\r\n", {"a\rb;"}},              // a lone CR is no line end
        {"\r\n\r\n", {"", ""}},
        {"", {}},
        {std::string("a\0b;\n", 5), {std::string("a\0b;", 4)}},
    };
    testsupport::TempFolder root;
    for (const auto& c : cases) {
        testsupport::WriteBytes(root / "day.txt", c.bytes);
        std::vector<std::string> lines;
        LogLineReader reader;
        EXPECT_TRUE(reader.Read(root / "day.txt", [&](std::string_view line) {
            // Copied at once: a string_view owns nothing, and the lines are compared after Read
            // has returned.
            lines.emplace_back(line);
            return true;
        }));
        EXPECT_EQ(lines, c.lines);
    }
}

// The rest of an overlong line is dropped up to its line end instead of being handed over as
// further lines. Forty times kMaxLineBytes therefore gives one shortened line, followed by
// "next;".
TEST(LogLineReader, CutsAnOverlongLineAndReadsTheNextOne) {
    testsupport::TempFolder root;
    std::string bytes(kMaxLineBytes * 40, 'x');  // longer than the read buffer
    bytes += "\r\nnext;\r\n";
    testsupport::WriteBytes(root / "day.txt", bytes);
    std::vector<std::size_t> sizes;
    std::string last;
    LogLineReader reader;
    ASSERT_TRUE(reader.Read(root / "day.txt", [&](std::string_view line) {
        sizes.push_back(line.size());
        last = line;
        return true;
    }));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_LE(sizes[0], kMaxLineBytes + 1);
    EXPECT_EQ(last, "next;");
}

TEST(LogLineReader, AFileThatCannotBeOpenedSaysWhy) {
    testsupport::TempFolder root;
    LogLineReader reader;
    EXPECT_FALSE(reader.Read(root / "missing.txt", [](std::string_view) { return true; }));
    // Looks for part of the system's usual wording for ENOENT, "No such file or directory".
    EXPECT_NE(reader.ErrorText().find("No such file"), std::string::npos) << reader.ErrorText();
}

TEST(LoadEventLog, AFolderNamedLikeADayFileIsSkipped) {
    testsupport::TempFolder root;
    FixtureLog log(root.Path());
    // On Linux a folder can be opened for reading and fails only at the read itself. Such a
    // failure must cost that day alone, so the line of July 9 is still expected.
    fs::create_directory(log.Folder() / "2024_07_08.txt");
    log.At({2024, 7, 9, 9, 0, 0}).Event(EVT_ENTER_SETUP, 0);
    EXPECT_EQ(Texts(Load(log.Folder(), {2024, 7, 8}, {2024, 7, 9})),
              (std::vector<std::string>{"Enter Setup"}));
}

TEST(LoadEventLog, AStopFlagSetBeforehandReadsNothing) {
    testsupport::TempFolder root;
    FixtureLog log(root.Path());
    log.At({2024, 7, 9, 9, 0, 0}).Event(EVT_ENTER_SETUP, 0);
    // The file of the day exists and holds a good line, so an empty result can only come from the
    // flag.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(LoadEventLog(log.Folder(), {2024, 7, 9}, {2024, 7, 9}, stop).empty());
}

// Builds one row for each category, which the caller writes with or without its ';'. EXPECT_TRUE
// is used because ASSERT_TRUE needs a function that returns void.
EventLogRows RowsOfKinds(const std::vector<std::string>& categories) {
    EventLogRows rows;
    for (const std::string& category : categories) {
        std::string line = "2024/03/05 14:07:09;  01;  " + category;
        // Pads to 38 bytes so that the blank in " text;" falls on byte 38 and the text on 39. The
        // std::max keeps a longer category from being cut off.
        line.resize(std::max<std::size_t>(line.size(), 38), ' ');
        line += " text;";
        EXPECT_TRUE(rows.Add(line));
    }
    return rows;
}

// The comparison is exact: "ALARMS", "alarm" and "ALARM " with its blank do not match. Entry 6 has
// no ';' after ALARM, so its category runs on through the padding and the text, and does not match
// either.
TEST(FilterEventLog, PicksTheRowsWhoseCategoryIsExactlyTheKind) {
    const auto rows = RowsOfKinds(
        {"ALARM;", "EVENT;", "ALARMS;", "alarm;", "ALARM;", "SYSTEM;", "ALARM", "ALARM ;"});
    std::vector<std::uint32_t> picked;
    std::vector<std::size_t> progress;
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(FilterEventLog(rows, "ALARM", stop, 3,
                               [&](std::vector<std::uint32_t>&& batch, std::size_t examined) {
                                   picked.insert(picked.end(), batch.begin(), batch.end());
                                   progress.push_back(examined);
                               }));
    // The filter hands over row numbers, not rows, so they are meaningful only together with the
    // rows they were picked from.
    EXPECT_EQ(picked, (std::vector<std::uint32_t>{0, 4}));
    // Eight rows in steps of 3 give reports at 3, 6 and 8. The last step is short and picks
    // nothing, yet it is reported, so a progress display reaches the full count.
    EXPECT_EQ(progress, (std::vector<std::size_t>{3, 6, 8}));
}

TEST(FilterEventLog, TheStopFlagEndsTheWalk) {
    const auto rows = RowsOfKinds(std::vector<std::string>(100, "EVENT;"));
    std::atomic<bool> stop{false};
    std::size_t lastExamined = 0;
    std::size_t picked = 0;
    // The callback raises the flag during the first hand-over. The batch of 10 already delivered
    // stays valid, no second one follows, and the result false tells the caller that the list is
    // incomplete.
    EXPECT_FALSE(FilterEventLog(rows, "EVENT", stop, 10,
                                [&](std::vector<std::uint32_t>&& batch, std::size_t examined) {
                                    picked += batch.size();
                                    lastExamined = examined;
                                    stop = true;
                                }));
    EXPECT_EQ(lastExamined, 10u);
    EXPECT_EQ(picked, 10u);
}

}  // namespace
