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
// A missing key reads as "" or 0; sections beyond Total are not read.

#include <filesystem>

class IndexedList;

inline constexpr const char* kAccountFileName = "Account.uas";

// Appends the accounts of the file to the list (records from NewItem). A
// missing file adds nothing.
void ReadAccountFile(const std::filesystem::path& path, IndexedList& accounts);
// Replaces the file with the accounts of the list, atomically: a crash leaves
// the old file or the new one whole. False when the file could not be written.
bool WriteAccountFile(const std::filesystem::path& path, IndexedList& accounts);
