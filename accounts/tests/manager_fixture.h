#pragma once
// An account manager on a test folder of its own, with the given prompt; its
// trace lines are collected. It hashes at a low cost so that the tests stay
// quick under the sanitizers; the module itself always hashes at the
// interactive cost (the module's tests check that).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_manager.h"
#include "account_text.h"
#include "accounts/password_hash.h"
#include "test_support/files.h"
#include "test_support/temp_folder.h"

using testsupport::ReadBytes;
using testsupport::ReadLines;
using testsupport::TempFolder;

// The cheapest cost libsodium allows but one step more memory, so that a hash
// made at its minimum still counts as older.
inline constexpr PasswordHashCost kTestHashCost{1, 16 * 1024};

// A user account that carries a password to be hashed.
inline AccountRecord UserRecord(const char* name, const char* password) {
    AccountRecord record{};
    record.Type = ACCOUNT_TYPE_USER;
    CopyAccountText(record.Name, name);
    CopyAccountText(record.NewPassword, password);
    return record;
}

template <typename Prompt>
class ManagerFixture : public ::testing::Test {
protected:
    std::unique_ptr<AccountManager> Open() {
        auto manager = std::make_unique<AccountManager>(
            m_folder.Path(), m_prompt, [this](const char* text) { m_traces.push_back(text); },
            kTestHashCost);
        manager->Load();
        return manager;
    }

    TempFolder m_folder;
    Prompt m_prompt{};
    std::vector<std::string> m_traces;
};
