#pragma once
// An account manager on a test folder of its own, with the given prompt; its
// trace lines are collected.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_manager.h"
#include "account_text.h"
#include "test_folder.h"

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
            m_folder.Path(), m_prompt, [this](const char* text) { m_traces.push_back(text); });
        manager->Load();
        return manager;
    }

    TestFolder m_folder;
    Prompt m_prompt{};
    std::vector<std::string> m_traces;
};
