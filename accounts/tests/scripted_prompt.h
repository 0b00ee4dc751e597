#pragma once
// A login prompt that answers from a script in place of the dialogs and
// counts what the manager asked for.

#include <deque>
#include <optional>
#include <string>

#include "account_manager.h"
#include "account_text.h"

struct TypedAttempt {
    std::string name;
    std::string password;
};

class ScriptedPrompt : public LoginPrompt {
public:
    bool display = false;
    std::deque<std::optional<TypedAttempt>> logins;  // nullopt (or none left): Cancel
    std::optional<TypedAttempt> administrator;       // nullopt: Cancel
    int loginDialogs = 0;
    int warnings = 0;
    int administratorDialogs = 0;

    bool HasDisplay() override { return display; }
    bool AskCredentials(TypedCredentials& typed) override {
        ++loginDialogs;
        if (logins.empty()) return false;
        const std::optional<TypedAttempt> next = logins.front();
        logins.pop_front();
        return Fill(next, typed);
    }
    void ShowLoginWarning() override { ++warnings; }
    bool AskAdministrator(TypedCredentials& typed) override {
        ++administratorDialogs;
        return Fill(administrator, typed);
    }

private:
    static bool Fill(const std::optional<TypedAttempt>& attempt, TypedCredentials& typed) {
        if (!attempt) return false;
        CopyAccountText(typed.name, attempt->name);
        CopyAccountText(typed.password, attempt->password);
        return true;
    }
};
