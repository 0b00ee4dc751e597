#pragma once
// "Account.uas": a text configuration file of mode 0600 beside the program.
//
//   [Base]
//   Total = <number of accounts>
//   [User0]                     one section per account, User0 .. User<Total-1>,
//   Name = ...                  each with these ten keys in this order
//   Password = $argon2id$...    the hash, never a password
//   Type = 1
//   Limit = 0
//   RecordLimit = 0
//   NetLimit = 0
//   DisplayLimit = 0
//   RemoteViewTime = 0
//   CameraLimit = 0
//   Explain = ...
//
// The file guards every login, so it is read whole or not at all: it is
// accepted only when writing the accounts read from it gives its bytes back
// exactly. A missing key or section, a Total that does not match the
// sections, a number or text that is not as the writer puts it, a cut line or
// any line more is damage, never a shorter list.
//
// A text field is written as it stands, so it must start with no blank and
// hold no line break (see IsStorableText); the manager sees to that.

#include <filesystem>
#include <string>

class IndexedList;

inline constexpr const char* kAccountFileName = "Account.uas";

enum class AccountFileState {
    kMissing,  // no file: no account yet
    kRead,     // read whole
    kDamaged,  // exists but cannot be read whole: the list is left as it was
};

// Appends the accounts of the file to the list (records from NewItem) when the
// file is read whole; otherwise appends nothing and, for a damaged file,
// says why in `reason` (e.g. "it is a FIFO").
AccountFileState ReadAccountFile(const std::filesystem::path& path, IndexedList& accounts,
                                 std::string* reason = nullptr);
// Replaces the file with the accounts of the list, atomically: a crash leaves
// the old file or the new one whole. False when the file could not be written.
bool WriteAccountFile(const std::filesystem::path& path, IndexedList& accounts);

// True when the text reads back from the file as it stands: it does not start
// with a blank (the reader drops leading blanks) and holds no CR or LF.
bool IsStorableText(const char* text);
