// kestrovia-register, the real program: its exit status and what it prints.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Result {
    int code;
    std::string output;
};

class RegisterToolTest : public ::testing::Test {
protected:
    Result Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {KESTROVIA_REGISTER};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string output = work_.File("tool-" + std::to_string(++runs_) + ".out");
        testing_support::ChildProcess tool(argv, {{"KESTROVIA_REGISTRY", registry_.Path()}}, output);
        const auto code = tool.WaitExit(std::chrono::seconds(60));
        return Result{code.value_or(-1), testing_support::ReadFile(output)};
    }

    bool ControlRegistered() const {
        return std::filesystem::exists(registry_.File(
            "HKEY_CLASSES_ROOT/CLSID/{16C321B3-14D1-4A71-BD9D-2EF3C7040753}/InprocServer32/@"));
    }

    testing_support::TempDir registry_;  // no installation key: loading starts nothing
    testing_support::TempDir work_;
    int runs_ = 0;
};

TEST_F(RegisterToolTest, RegistersAndUnregistersWithTheExitStatusOfTheResult) {
    const std::string module = KESTROVIA_OCX;
    Result r = Run({module});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "DllRegisterServer in " + module + " succeeded.\n");
    EXPECT_TRUE(ControlRegistered());

    r = Run({"-u", module});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "DllUnregisterServer in " + module + " succeeded.\n");
    EXPECT_FALSE(ControlRegistered());

    r = Run({"-u", module});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.output, "DllUnregisterServer in " + module + " failed: 0x80040200\n");
}

TEST_F(RegisterToolTest, ModuleThatCannotServeAndWrongCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output_start;
    };
    const std::string missing = work_.File("missing.ocx");
    const std::string not_a_module = work_.File("not-a-module.ocx");
    std::ofstream(not_a_module) << "text, not a shared object\n";
    const Case cases[] = {
        {{missing}, 2, "cannot load " + missing + ": "},
        {{not_a_module}, 2, "cannot load " + not_a_module + ": "},
        {{"libm.so.6"}, 2, "cannot load libm.so.6: "},  // a bare name is a file here, not a library search
        {{}, 3, "usage: kestrovia-register [-u] MODULE"},
        {{"-x", KESTROVIA_OCX}, 3, "usage: "},
        {{KESTROVIA_OCX, KESTROVIA_OCX}, 3, "usage: "},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_EQ(r.output.rfind(c.output_start, 0), 0u) << r.output;
    }
    EXPECT_FALSE(ControlRegistered());
}

}  // namespace
