// A fixture for in-process tests of the shell: every module reset, the
// arguments kept alive, the program's exits caught.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/store.h"
#include "platform/platform.h"
#include "platform/test/test_backend.h"
#include "shell/debug.h"
#include "shell/entry.h"
#include "shell/memory.h"
#include "shell/messages.h"
#include "shell/options.h"

namespace vt {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }

    static void reset_all() {
        test_backend_reset();
        test_clock_set(0, 1000);
        program_reset();
    }

    // Starts the option machinery on the words, as the entry point does.
    void start(std::vector<std::string> words) {
        storage_ = std::move(words);
        storage_.insert(storage_.begin(), "/test/varnetide");
        pointers_.clear();
        for (std::string& word : storage_)
            pointers_.push_back(word.data());
        opt_start(static_cast<int>(pointers_.size()), pointers_.data());
        opt_register("d:hftcyuvS", show_usage);
        opt_register("Q:m:", [] {});
        opt_register("012JFxo:", [] {});
    }

    // Runs the code; returns the exit code it ended with, or -1 when it returned.
    static int exit_code_of(const std::function<void()>& code) {
        try {
            code();
        } catch (const SysExit& exit) {
            return exit.code;
        }
        return -1;
    }

    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

}  // namespace vt
