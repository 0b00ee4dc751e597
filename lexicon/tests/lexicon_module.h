#pragma once
// The string-table module as the hub sees it: LZ_Lexicon.so bound through
// MsgOutlet, initialised for each test and ended after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "hub/messages.h"
#include "hub/outlet.h"
#include "lexicon/language_item.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace lexicon_test {

class LexiconModule {
public:
    LexiconModule() {
        std::string error;
        m_library = platform::DynamicLibrary::Open(LEXICON_LIBRARY, &error);
        EXPECT_TRUE(m_library) << error;
        if (!m_library) return;
        auto outlet = m_library->Function<MsgOutletFn>("MsgOutlet");
        EXPECT_NE(outlet, nullptr);
        if (outlet == nullptr) return;
        EXPECT_EQ(outlet(&m_first, &m_second), &m_first);
        m_dispatch = m_first.dispatcher;
        EXPECT_NE(m_dispatch, nullptr);
    }
    ~LexiconModule() {
        if (m_dispatch) m_dispatch(LZ_MSG_EXIT, 0, 0);
    }

    MsgArg Send(std::int32_t message, MsgArg p1 = 0, MsgArg p2 = 0) {
        return m_dispatch ? m_dispatch(message, p1, p2) : 0;
    }
    void LoadFolder(const fs::path& folder) {
        Send(LZ_MSG_LOAD_FOLDER, reinterpret_cast<MsgArg>(folder.c_str()));
    }
    // The text as the hub would hand it on, or "(null)".
    std::string Text(MsgArg lid, MsgArg id) {
        const MsgArg text = Send(LZ_MSG_GET_TEXT, lid, id);
        return text ? reinterpret_cast<const char*>(text) : "(null)";
    }
    const LanguageItem* Item(std::int32_t message, MsgArg p1, MsgArg p2) {
        return reinterpret_cast<const LanguageItem*>(Send(message, p1, p2));
    }

private:
    std::unique_ptr<platform::DynamicLibrary> m_library;
    OutletRecord m_first{};
    OutletCallbackRecord m_second{};
    MsgFn m_dispatch = nullptr;
};

// Standard error of the calls made while it lives, kept in a file of the folder.
class CapturedErrors {
public:
    explicit CapturedErrors(const fs::path& folder) : m_path(folder / "stderr.txt") {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedErrors() { Restore(); }
    std::string Text() {
        Restore();
        return ReadFile(m_path);
    }

private:
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    fs::path m_path;
    int m_saved = -1;
};

}  // namespace lexicon_test
