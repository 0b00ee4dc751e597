#pragma once
// Every text file of the system is read and written through these two classes:
// TextFile, a line-oriented file with a list of its lines, and ConfigFile,
// which adds "[section]" headers and "key = value" lines.
//
// Format, as read:
//  - A line ends at CR or LF; two line-end characters in a row end one line.
//    Empty lines are dropped (and so never written back).
//  - A line holds at most 2047 bytes; the rest of a longer line is read as the
//    next line (again in pieces of 2047).
//  - A line that starts with ";" is a comment: kept, written back, never matched.
//  - "[name]" is a section header. A section runs to the next header; lines
//    before the first header belong to no section.
//  - Any other line with "=" after at least one character is a key line: the
//    key is the text before the first "=" without its blanks, the value the
//    text after it without its leading blanks (trailing blanks stay).
//  - Names are compared exactly (case-sensitive); the first section of a name
//    and, within it, the first line of a key win.
// Files are bytes; new files are written as UTF-8 with LF line ends.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/containers.h"

class TextFile : public RefObject {
public:
    static constexpr std::int32_t kMaxLine = 2048;  // line buffer, with its terminator

    // Usable as a plain member or local too; Release only for factory objects.
    TextFile();
    ~TextFile() override;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    std::int32_t QueryInterface(std::int32_t id, void** out) override;
    std::int32_t AddRef() override;
    std::int32_t Release() override;

    // Opens for reading or, with bWrite, creates/truncates for reading and writing.
    virtual bool Open(const char* path, bool bText, bool bWrite);
    // Appends every line of the file to the line list; the line index goes to 0.
    virtual void LoadLines();
    // Writes the text, then "\n" when asked, and flushes; nothing when no file is open.
    virtual void WriteText(const char* text, bool bNewLine);
    virtual void Close();
    virtual bool IsFileMissing(const char* path);
    // Opens the file with a C mode text ("rb", "rb+", ...).
    virtual bool OpenMode(const char* path, const char* mode);
    // Reads size bytes at offset (-1: the current position); returns the count read.
    virtual std::int32_t ReadAt(void* buf, std::int32_t size, std::int64_t offset);
    // Writes every line to the open file; false when no file is open or writing fails.
    virtual bool Save(bool bNewLine);
    // The next non-empty line into buf (at most maxChars - 1 bytes and a
    // terminator): a positive line count while lines come, 0 at the end.
    virtual std::int32_t ReadLine(char* buf, std::int32_t maxChars);

    virtual void RewindLines() { m_lineIndex = 0; }
    virtual void SetLineIndex(std::int32_t index) { m_lineIndex = index; }
    virtual std::int32_t GetLineIndex() { return m_lineIndex; }
    virtual std::int32_t GetLineCount() { return static_cast<std::int32_t>(m_lines.size()); }
    // The line at the line index, which moves on; "" (never null) past the end.
    virtual const char* NextLine();
    virtual void AddLine(const char* text);
    virtual void InsertLine(std::int32_t index, const char* text);
    virtual void RemoveLine(std::int32_t index);
    virtual void RemoveAllLines();

    // An in-memory source in place of the file. With memory mode on, ReadLine
    // and ReadAt read the chunks in order, each chunk ending a line. A chunk
    // holds at most the chunk size in bytes.
    virtual void AddChunk(const char* text);
    virtual std::int32_t ReadChunks(char* buf, std::int32_t reserved, std::int32_t size);
    virtual void SetChunkSize(std::int32_t size);
    virtual void SetMemoryMode(bool on);

    // The lines as read or edited.
    const std::vector<std::string>& Lines() const { return m_lines; }

protected:
    void ResetReader();
    // The next bytes of the source (memory chunks, the bytes read, or the
    // open file) into the read buffer; the count.
    std::int32_t FillBuffer();

    std::int32_t m_refCount = 0;
    std::FILE* m_pFile = nullptr;
    char m_readBuffer[kMaxLine];
    std::int32_t m_bufferFill = 0;
    std::int32_t m_bufferPos = 0;
    bool m_sourceEnded = false;
    std::int32_t m_lineCounter = 0;
    std::int32_t m_lineIndex = 0;
    std::vector<std::string> m_lines;

    std::vector<std::string> m_chunks;
    std::int32_t m_chunkSize = 512;
    bool m_memoryMode = false;
    std::int64_t m_memoryPos = 0;

    // A whole file read in advance, as ConfigFile::OpenFile does.
    std::string m_fileBytes;
    std::size_t m_fileBytesPos = 0;
    bool m_fromBytes = false;
};

class ConfigFile : public TextFile {
public:
    struct SectionEntry {
        std::string name;        // without brackets, at most 255 bytes
        std::int32_t firstLine;  // the header line
        std::int32_t lastLine;   // the line before the next header, or the file's last line
    };

    ConfigFile() = default;

    std::int32_t QueryInterface(std::int32_t id, void** out) override;

    // Opens and loads the file. The path is remembered in every case, so a
    // later Save creates a file that could not be opened. Reading takes the
    // whole file at once, and only a plain file of at most 16 MiB without NUL
    // bytes: anything else (a link, a FIFO, a folder, a damaged file) is not
    // read, and Refusal() then says why. A missing file gives no refusal.
    bool OpenFile(const char* path, bool bText, bool bWrite);
    // A settings file: as OpenFile for reading, and a last line without a
    // line end that is no whole line (no header, no key line, no comment) is
    // taken for a line cut off: it is left out and Damage() says so. A last
    // line without a line end that is whole is read as any other.
    bool OpenOwnFile(const char* path);
    // Why the last OpenFile did not read an existing file; empty otherwise.
    const std::string& Refusal() const { return m_refusal; }
    // What OpenOwnFile left out of a file it read; empty when it read it whole.
    const std::string& Damage() const { return m_damage; }
    void LoadLines() override;
    // The value of the first matching key of the first matching section, or
    // the default. The text stays valid until the next call on the object.
    const char* GetString(const char* section, const char* key, const char* defaultValue);
    // True when the section (its first of that name) holds a key line of the key.
    bool HasKey(const char* section, const char* key) const;
    // Replaces the key's line in place, or inserts a key line after the
    // section's last line, or appends the section with the key. CR and LF in
    // the value become blanks, so a value can never add lines. Refuses (false,
    // nothing changed) a section name with CR or LF, and a key that is empty,
    // holds CR, LF, a blank or "=", or starts with ";" or "[".
    bool SetString(const char* section, const char* key, const char* value);
    // Writes every line to the remembered path, atomically: a new file beside
    // it is written and synced, then renamed over the old one, and the folder
    // synced. A crash leaves either the old file or the new one, never a
    // mixture. The file is 0600; a link in its place is replaced, not
    // followed. With keepOldAsBad what stood there is kept as "<path>.bad".
    // The file is closed afterwards.
    bool Save(bool bText) override;
    bool Save(bool bText, bool keepOldAsBad);
    // Forgets the current section and key, removes all lines, closes the file.
    void Close() override;

    const std::string& Path() const { return m_path; }
    const std::vector<SectionEntry>& Sections() const { return m_sections; }

private:
    enum LineKind { kOther = 0, kKeyLine = 1, kHeader = 2 };
    static LineKind ParseLine(const std::string& line, std::string* name, std::string* value);

    void IndexSections();
    bool SelectSection(const char* section);
    const char* FindKey(const char* key, const char* defaultValue);
    const SectionEntry* FindSection(const char* name) const;
    void ShiftSectionsAfter(std::int32_t line);

    std::string m_found;
    std::string m_section;
    std::string m_key;
    std::string m_cached;
    bool m_cacheValid = false;
    bool m_sectionValid = false;
    std::string m_path;
    std::string m_refusal;
    std::string m_damage;
    bool m_lastLineCut = false;
    std::int32_t m_sectionFirst = 0;
    std::int32_t m_sectionLast = -1;
    std::int32_t m_foundLine = -1;
    std::vector<SectionEntry> m_sections;
    std::int32_t m_lastResult = -1;  // 0 found, -1 not found
};

// Factory as for the containers: id IID_CONFIGFILE.
std::int32_t CreateConfigFile(ConfigFile** out);
