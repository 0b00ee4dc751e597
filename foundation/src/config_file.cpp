/*
 * Turns a file, a block of bytes or a chain of memory chunks into a list of lines and lays an
 * index of sections over that list. Bytes pass from the source through one read buffer into
 * ReadLine, LoadLines collects the lines, and IndexSections notes which lines belong to which
 * header. A lookup first selects a section, then scans its lines and remembers the last answer.
 * SetString edits the lines and must keep index, selection and cache in step; ConfigFile edits
 * reach the disk only through Save, which writes the whole list anew.
 */
#include "foundation/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// A line of the line list is at most this long, as the reader would give it.
constexpr std::size_t kMaxLineBytes = TextFile::kMaxLine - 1;
// ParseLine and SetString both cut names to this length, so the index entry of a new section
// matches its header line.
constexpr std::size_t kMaxSectionName = 255;

// A null text becomes an empty line; bytes past the limit are dropped without notice.
std::string CutLine(const char* text) {
    std::string line(text ? text : "");
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
    return line;
}

}  // namespace

// ---------------------------------------------------------------- TextFile

TextFile::TextFile() = default;

TextFile::~TextFile() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
}

// The caller receives a reference of its own and gives it back with Release. An unknown id leaves
// *out null.
std::int32_t TextFile::QueryInterface(std::int32_t id, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (id != IID_TEXTFILE && id != IID_BASE) return 0;
    *out = this;
    AddRef();
    return 1;
}

std::int32_t TextFile::AddRef() {
    return ++m_refCount;
}

// The object deletes itself at the last reference, so nobody may touch it after a result of 0.
std::int32_t TextFile::Release() {
    if (--m_refCount > 0) return m_refCount;
    delete this;
    return 0;
}

// Must run whenever the source changes, or bytes buffered from the old source would come out as
// the first lines of the new one.
void TextFile::ResetReader() {
    m_fileBytesPos = 0;
    m_bufferFill = 0;
    m_bufferPos = 0;
    m_sourceEnded = false;
    m_lineCounter = 0;
}

bool TextFile::OpenMode(const char* path, const char* mode) {
    Close();
    ResetReader();
    m_pFile = std::fopen(path, mode);
    return m_pFile != nullptr;
}

// Opening for writing empties an existing file at once, before anything is written to it.
bool TextFile::Open(const char* path, bool /*bText*/, bool bWrite) {
    // Text and binary mode are the same here: lines end in LF.
    return OpenMode(path, bWrite ? "w+b" : "rb");
}

void TextFile::Close() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
    ResetReader();
}

// The test is an attempt to open for reading, so a file that exists but cannot be opened counts as
// missing too.
bool TextFile::IsFileMissing(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return true;
    std::fclose(file);
    return false;
}

// A negative offset reads on from the current position. That position is shared with the buffer
// refills of ReadLine, so mixing the two moves where the next refill starts.
std::int32_t TextFile::ReadAt(void* buf, std::int32_t size, std::int64_t offset) {
    if (size <= 0) return 0;
    if (m_memoryMode) {
        if (offset >= 0) m_memoryPos = offset;
        return ReadChunks(static_cast<char*>(buf), 0, size);
    }
    if (m_pFile == nullptr) return 0;
    if (offset >= 0 && fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return static_cast<std::int32_t>(std::fread(buf, 1, static_cast<std::size_t>(size), m_pFile));
}

std::int32_t TextFile::ReadLine(char* buf, std::int32_t maxChars) {
    if (buf == nullptr || maxChars < 2) return 0;
    buf[0] = '\0';
    if (m_pFile == nullptr && !m_memoryMode && !m_fromBytes) return 0;

    std::int32_t length = 0;
    for (;;) {
        if (m_bufferPos >= m_bufferFill) {
            if (m_sourceEnded) break;
            const std::int32_t got = FillBuffer();
            m_bufferFill = got;
            m_bufferPos = 0;
            // A short fill is taken as the end of the source. When the size is an exact multiple
            // of the buffer, one more fill returns 0 and ends the loop.
            if (got < kMaxLine) m_sourceEnded = true;
            if (got == 0) break;
        }
        const char c = m_readBuffer[m_bufferPos];
        // Tested before the length limit, so a line that fills buf exactly is not split and leaves
        // no empty rest behind.
        if (IsLineEnd(c)) {
            ++m_bufferPos;
            // A pair of line-end characters is one line end.
            if (m_bufferPos < m_bufferFill && IsLineEnd(m_readBuffer[m_bufferPos])) ++m_bufferPos;
            // This also swallows the second half of a CR LF pair that was split between two buffer
            // fills.
            if (length == 0) continue;  // an empty line
            buf[length] = '\0';
            return ++m_lineCounter;
        }
        // The character is not consumed yet, so nothing is lost: with maxChars 4, "abcdef" comes
        // as "abc" and then "def".
        if (length == maxChars - 1) {
            // A long line: the rest comes as the next line.
            buf[length] = '\0';
            return ++m_lineCounter;
        }
        buf[length++] = c;
        ++m_bufferPos;
    }
    buf[length] = '\0';
    // Text after the last line end still counts as a line; the next call then finds nothing and
    // sets the counter back.
    if (length > 0) return ++m_lineCounter;
    m_lineCounter = 0;
    return 0;
}

// Memory chunks take precedence over the byte block, and that over the file. Each source may
// return less than kMaxLine only at its end or on a read error, because ReadLine stops after a
// short fill.
std::int32_t TextFile::FillBuffer() {
    if (m_memoryMode) return ReadChunks(m_readBuffer, 0, kMaxLine);
    if (m_fromBytes) {
        const std::size_t count =
            std::min<std::size_t>(kMaxLine, m_fileBytes.size() - m_fileBytesPos);
        std::memcpy(m_readBuffer, m_fileBytes.data() + m_fileBytesPos, count);
        m_fileBytesPos += count;
        return static_cast<std::int32_t>(count);
    }
    return static_cast<std::int32_t>(std::fread(m_readBuffer, 1, kMaxLine, m_pFile));
}

// Appends to the lines already held; RemoveAllLines must come first where only the new ones are
// wanted.
void TextFile::LoadLines() {
    char line[kMaxLine];
    while (ReadLine(line, kMaxLine) > 0) m_lines.emplace_back(line);
    m_lineIndex = 0;
}

void TextFile::WriteText(const char* text, bool bNewLine) {
    if (m_pFile == nullptr) return;
    std::fputs(text ? text : "", m_pFile);
    if (bNewLine) std::fputc('\n', m_pFile);
    // Each piece is flushed at once; a failed write stays in the stream's error flag, where Save
    // finds it.
    std::fflush(m_pFile);
}

bool TextFile::Save(bool bNewLine) {
    if (m_pFile == nullptr) return false;
    for (const std::string& line : m_lines) WriteText(line.c_str(), bNewLine);
    return std::ferror(m_pFile) == 0;
}

// Past the end the result is "", the same as for an empty line, so GetLineCount has to tell the
// two apart. The pointer lasts only while that line stays unchanged in the list.
const char* TextFile::NextLine() {
    if (m_lineIndex < 0 || m_lineIndex >= GetLineCount()) return "";
    return m_lines[static_cast<std::size_t>(m_lineIndex++)].c_str();
}

void TextFile::AddLine(const char* text) {
    m_lines.push_back(CutLine(text));
}

void TextFile::InsertLine(std::int32_t index, const char* text) {
    // An index equal to the count is allowed and appends.
    if (index < 0 || index > GetLineCount()) return;
    m_lines.insert(m_lines.begin() + index, CutLine(text));
}

void TextFile::RemoveLine(std::int32_t index) {
    if (index < 0 || index >= GetLineCount()) return;
    m_lines.erase(m_lines.begin() + index);
}

void TextFile::RemoveAllLines() {
    m_lines.clear();
    m_lineIndex = 0;
}

void TextFile::AddChunk(const char* text) {
    std::string chunk(text ? text : "");
    if (chunk.size() > static_cast<std::size_t>(m_chunkSize)) chunk.resize(m_chunkSize);
    m_chunks.push_back(std::move(chunk));
}

std::int32_t TextFile::ReadChunks(char* buf, std::int32_t /*reserved*/, std::int32_t size) {
    // The memory source is every chunk followed by a line end, back to back.
    std::int32_t copied = 0;
    // Chunks "ab" and "c" read as "ab\nc\n", with spans 3 and 2. From position 3 the first chunk
    // yields nothing, start becomes 3, and the second is copied from its first byte.
    std::int64_t start = 0;
    for (const std::string& chunk : m_chunks) {
        const auto span = static_cast<std::int64_t>(chunk.size()) + 1;
        for (std::int64_t at = std::max(m_memoryPos - start, std::int64_t{0});
             at < span && copied < size; ++at) {
            buf[copied++] = at < static_cast<std::int64_t>(chunk.size()) ? chunk[at] : '\n';
            ++m_memoryPos;
        }
        start += span;
        if (copied == size) break;
    }
    return copied;
}

void TextFile::SetChunkSize(std::int32_t size) {
    if (size > 0) m_chunkSize = size;
}

// Switching in either direction rewinds the memory source but keeps the chunks.
void TextFile::SetMemoryMode(bool on) {
    m_memoryMode = on;
    m_memoryPos = 0;
    ResetReader();
}

// -------------------------------------------------------------- ConfigFile

std::int32_t ConfigFile::QueryInterface(std::int32_t id, void** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (id != IID_CONFIGFILE && id != IID_BASE) return 0;
    *out = this;
    AddRef();
    return 1;
}

// Tells what a line is and, where the pointers are not null, splits it. The first '=' divides name
// and value. All spaces leave the name, but only leading ones leave the value: "my key =  5 "
// gives "mykey" and "5 ".
ConfigFile::LineKind ConfigFile::ParseLine(const std::string& line, std::string* name,
                                           std::string* value) {
    if (line.empty() || line[0] == ';') return kOther;
    // Comes before the search for '=', so "[a=b]" is a header and not a key line.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        if (name) *name = line.substr(1, std::min(line.size() - 2, kMaxSectionName));
        return kHeader;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return kOther;
    if (name) {
        name->clear();
        for (std::size_t i = 0; i < equals; ++i)
            if (line[i] != ' ') name->push_back(line[i]);
    }
    if (value) {
        std::size_t start = equals + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        value->assign(line, start, std::string::npos);
    }
    return kKeyLine;
}

// Reading takes the whole file into memory and leaves no file open. On failure m_refusal holds the
// reason if the file was refused, and stays empty if it could not be read or opened.
bool ConfigFile::OpenFile(const char* path, bool bText, bool bWrite) {
    m_path = path ? path : "";
    m_refusal.clear();
    m_damage.clear();
    if (bWrite) {
        if (!Open(m_path.c_str(), bText, bWrite)) return false;
        LoadLines();
        return true;
    }
    // The base version is named because ConfigFile::Close would also empty the line list. It puts
    // the byte position back to 0, which FillBuffer needs for the new block.
    TextFile::Close();
    platform::FileRead read = platform::ReadSmallFile(m_path);
    if (read.Refused()) {
        m_refusal = read.reason;
        return false;
    }
    if (!read.Read()) return false;
    // A text file never holds a NUL byte; one that does is damaged.
    if (const std::size_t at = read.bytes.find('\0'); at != std::string::npos) {
        m_refusal = "it is damaged: a NUL byte at offset " + std::to_string(at);
        return false;
    }
    // Noted now because the parsed lines no longer show whether the last one had its line end.
    m_lastLineCut = !read.bytes.empty() && !IsLineEnd(read.bytes.back());
    m_fileBytes = std::move(read.bytes);
    m_fromBytes = true;
    LoadLines();
    m_fileBytes.clear();
    m_fromBytes = false;
    return true;
}

// Still succeeds when it drops a broken last line, and reports that in m_damage. With "[a]\nx =
// 1\ny" the "y" is dropped and the text names it and section [a].
bool ConfigFile::OpenOwnFile(const char* path) {
    m_lastLineCut = false;
    m_damage.clear();
    if (!OpenFile(path, true, false)) return false;
    if (!m_lastLineCut || m_lines.empty()) return true;
    // A last line without its line end is a line, as an editor leaves it,
    // when it is one whole: a header, a key line or a comment. Anything else
    // is what is left of a line cut off; it is not taken for a line.
    const std::string& last = m_lines.back();
    if (last[0] == ';' || ParseLine(last, nullptr, nullptr) != kOther) return true;
    constexpr std::size_t kShown = 40;
    m_damage =
        "its last line \"" + last.substr(0, kShown) + (last.size() > kShown ? "..." : "") + "\"";
    if (!m_sections.empty()) m_damage += " in [" + m_sections.back().name + "]";
    m_damage += " is cut off and left out";
    m_lines.pop_back();
    // The last section's range still included the line just removed.
    IndexSections();
    return true;
}

void ConfigFile::LoadLines() {
    TextFile::LoadLines();
    IndexSections();
}

// A section runs from its header to the line before the next header: "[a]", "x=1", "[b]" gives a 0
// to 1 and b 2 to 2. Lines before the first header belong to none.
void ConfigFile::IndexSections() {
    m_sections.clear();
    std::string name;
    const auto count = static_cast<std::int32_t>(m_lines.size());
    for (std::int32_t j = 0; j < count; ++j) {
        if (ParseLine(m_lines[static_cast<std::size_t>(j)], &name, nullptr) != kHeader) continue;
        if (!m_sections.empty()) m_sections.back().lastLine = j - 1;
        m_sections.push_back({name, j, j});
    }
    if (!m_sections.empty()) m_sections.back().lastLine = count - 1;
    m_lineIndex = 0;
    m_cacheValid = false;
    m_sectionValid = false;
}

// Unlike GetString, this leaves the selection, the cache and the last result alone.
bool ConfigFile::HasKey(const char* section, const char* key) const {
    const SectionEntry* entry =
        section != nullptr && key != nullptr ? FindSection(section) : nullptr;
    if (entry == nullptr) return false;
    std::string name;
    for (std::int32_t j = entry->firstLine + 1; j <= entry->lastLine; ++j)
        if (ParseLine(m_lines[static_cast<std::size_t>(j)], &name, nullptr) == kKeyLine &&
            name == key)
            return true;
    return false;
}

// The first of several sections with the same name wins. The name must not be null, and the result
// is invalid once m_sections changes.
const ConfigFile::SectionEntry* ConfigFile::FindSection(const char* name) const {
    for (const SectionEntry& entry : m_sections)
        if (entry.name == name) return &entry;
    return nullptr;
}

bool ConfigFile::SelectSection(const char* section) {
    const SectionEntry* entry = FindSection(section);
    if (entry == nullptr) {
        // The earlier selection stays in force, which is why callers compare m_section with the
        // name they want.
        m_lastResult = -1;
        return false;
    }
    m_section = entry->name;
    m_sectionFirst = entry->firstLine;
    m_sectionLast = entry->lastLine;
    m_sectionValid = true;
    m_cacheValid = false;
    m_lineIndex = m_sectionFirst + 1;
    return true;
}

// Needs a selected section. Sets m_lastResult to 0 or -1 and m_foundLine to the line or -1;
// SetString relies on both.
const char* ConfigFile::FindKey(const char* key, const char* defaultValue) {
    // The whole section in order, so the first line of a key always wins.
    std::string name, value;
    for (std::int32_t j = m_sectionFirst + 1; j <= m_sectionLast; ++j) {
        if (ParseLine(m_lines[static_cast<std::size_t>(j)], &name, &value) != kKeyLine) continue;
        if (name != key) continue;
        m_found = value;
        m_foundLine = j;
        m_lineIndex = j + 1;
        m_lastResult = 0;
        return m_found.c_str();
    }
    m_foundLine = -1;
    m_lastResult = -1;
    return defaultValue;
}

// A pointer into m_cached is good only until the next lookup or change.
const char* ConfigFile::GetString(const char* section, const char* key, const char* defaultValue) {
    if (section == nullptr || key == nullptr) return defaultValue;
    if (m_cacheValid && m_section == section && m_key == key) return m_cached.c_str();
    if (!m_sectionValid || m_section != section) {
        if (!SelectSection(section)) return defaultValue;
    }
    m_key = key;
    const char* result = FindKey(key, defaultValue);
    m_cached = result ? result : "";
    m_cacheValid = true;
    return m_cached.c_str();
}

void ConfigFile::ShiftSectionsAfter(std::int32_t line) {
    for (SectionEntry& entry : m_sections) {
        if (entry.firstLine > line) {
            ++entry.firstLine;
            ++entry.lastLine;
        }
    }
}

// Replaces the key's line, adds a line to its section, or adds a section, in that order of
// preference. Returns false, with nothing changed, for names that could not be read back.
bool ConfigFile::SetString(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr) return false;
    if (std::strpbrk(section, "\r\n") != nullptr) return false;
    // ParseLine would take such a line for a comment or a header, end the name early at '=', or
    // drop the spaces so that the key never matched.
    if (*key == '\0' || *key == ';' || *key == '[' || std::strpbrk(key, "\r\n =") != nullptr)
        return false;

    std::string cleanValue(value ? value : "");
    // A line break in the value would start a new line in the file, so "a\nb" is stored as "a b".
    std::replace_if(cleanValue.begin(), cleanValue.end(), IsLineEnd, ' ');
    std::string line = std::string(key) + " = " + cleanValue;
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);

    // A cache hit would skip the scan that sets m_foundLine and m_lastResult.
    m_cacheValid = false;
    const bool sectionFound = GetString(section, key, "") != nullptr && m_lastResult == 0;
    m_cacheValid = false;
    if (sectionFound) {
        // The key exists: its line changes in place.
        m_lines[static_cast<std::size_t>(m_foundLine)] = line;
    } else if (m_sectionValid && m_section == section) {
        // The section exists: the key goes after its last line.
        const std::int32_t at = m_sectionLast + 1;
        m_lines.insert(m_lines.begin() + at, line);
        for (SectionEntry& entry : m_sections)
            if (entry.firstLine == m_sectionFirst) ++entry.lastLine;
        // Must run before m_sectionLast grows. With a at 0 to 1 and b at 2, the new line goes to 2
        // and b moves to 3; with the raised end, b would be passed over.
        ShiftSectionsAfter(m_sectionLast);
        ++m_sectionLast;
        m_foundLine = at;
    } else {
        // A new section at the end of the file.
        const auto header = static_cast<std::int32_t>(m_lines.size());
        std::string name(section);
        if (name.size() > kMaxSectionName) name.resize(kMaxSectionName);
        m_lines.push_back("[" + name + "]");
        m_lines.push_back(line);
        // The section before it already ends on the last old line, so its entry needs no change.
        m_sections.push_back({name, header, header + 1});
        m_section = name;
        m_sectionFirst = header;
        m_sectionLast = header + 1;
        m_sectionValid = true;
        m_foundLine = header + 1;
    }
    std::string stored;
    // Parsed back from the line so that the cache holds the value as a scan would return it,
    // without leading spaces and cut to length.
    ParseLine(m_lines[static_cast<std::size_t>(m_foundLine)], nullptr, &stored);
    m_key = key;
    m_cached = stored;
    // When the section name was cut, it differs from the one asked for and the cache stays off.
    m_cacheValid = m_section == section;
    return true;
}

bool ConfigFile::Save(bool bText) {
    return Save(bText, false);
}

// Every line gets an LF, whatever line end it was read with, and comments are written back too.
// Mode 0600 lets only the owner read and write the file.
bool ConfigFile::Save(bool /*bText*/, bool keepOldAsBad) {
    TextFile::Close();
    if (m_path.empty()) return false;
    std::string bytes;
    for (const std::string& line : m_lines) {
        bytes += line;
        bytes += '\n';
    }
    return platform::ReplaceFileAtomically(m_path, bytes, 0600, keepOldAsBad);
}

// Edits not yet saved are lost here; nothing is written.
void ConfigFile::Close() {
    m_section.clear();
    m_key.clear();
    m_cacheValid = false;
    m_sectionValid = false;
    m_sections.clear();
    RemoveAllLines();
    TextFile::Close();
}

std::int32_t CreateConfigFile(ConfigFile** out) {
    if (out == nullptr) return 0;
    auto* file = new ConfigFile();
    return file->QueryInterface(IID_CONFIGFILE, reinterpret_cast<void**>(out));
}
