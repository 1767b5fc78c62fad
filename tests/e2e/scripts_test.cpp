// The set-up scripts on a copy of tools/: which Debian packages running the
// viewer (tools/run.sh) and passing the tests (tools/test.sh) install, with
// apt-get, dpkg-query, cmake and ctest stood in for by scripts that record
// what they are asked and install nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vt {
namespace {

class SetUpScripts : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tree_.at("tools"));
        std::filesystem::create_directories(tree_.at("build"));
        std::filesystem::create_directories(tree_.at("bin"));
        for (const char* name : {"run.sh", "test.sh", "deps.sh"})
            std::filesystem::copy_file(std::string(VARNETIDE_SOURCE_DIR "/tools/") + name,
                                       tree_.at(std::string("tools/") + name));
        // Nothing is installed; apt-get writes down what it was asked to install.
        stub("bin/dpkg-query", "exit 1\n");
        stub("bin/apt-get",
             "[ \"$1\" = install ] && echo \"$@\" >>\"" + tree_.at("installed") + "\"\nexit 0\n");
        stub("bin/sudo", "exec \"$@\"\n");
        stub("bin/cmake", "exit 0\n");
        stub("bin/ctest", "exit 0\n");
        stub("build/varnetide", "echo viewer \"$@\"\n");
    }

    void stub(const std::string& name, const std::string& body) {
        write_whole_file(tree_.at(name), "#!/bin/sh\n" + body);
        chmod(tree_.at(name).c_str(), 0755);
    }

    // The packages the script installed, with what it printed.
    std::set<std::string> installed(const std::string& script, std::string& out) {
        RunOptions options;
        options.binary = "/bin/bash";
        options.directory = tree_.path;
        options.environment = {"PATH=" + tree_.at("bin") + ":/usr/bin:/bin"};
        const RunResult result = run_program({tree_.at("tools/" + script)}, options);
        out = result.out + result.err;
        EXPECT_EQ(result.code, 0) << out;
        std::set<std::string> packages;
        std::istringstream words(read_whole_file(tree_.at("installed")));
        for (std::string word; words >> word;)
            if (word[0] != '-' && word != "install") packages.insert(word);
        std::filesystem::remove(tree_.at("installed"));
        return packages;
    }

    TempDir tree_;
};

TEST_F(SetUpScripts, RunningTheViewerInstallsWhatItNeedsAndTheTestsTheirOwnBeside) {
    const std::vector<std::string> for_tests = {"libgtest-dev", "libgmock-dev", "xvfb", "xdotool",
                                                "openbox",      "xterm",        "kitty"};
    std::string out;
    const std::set<std::string> run = installed("run.sh", out);
    EXPECT_NE(out.find("viewer "), std::string::npos) << out;
    for (const char* needed : {"g++", "cmake", "libsdl2-dev", "libpng-dev", "console-setup-linux"})
        EXPECT_EQ(run.count(needed), 1u) << needed << "\n" << out;
    for (const std::string& package : for_tests)
        EXPECT_EQ(run.count(package), 0u) << package;

    const std::set<std::string> test = installed("test.sh", out);
    for (const std::string& package : run)
        EXPECT_EQ(test.count(package), 1u) << package;
    for (const std::string& package : for_tests)
        EXPECT_EQ(test.count(package), 1u) << package << "\n" << out;
}

}  // namespace
}  // namespace vt
