// Both plug-in builds in one host process, as a DAW with the VST3 on one track and the LV2 on
// another has them: each binary carries its own copy of our code and of JUCE, and must keep
// to it. A child process (TwoBuildsChild.cpp) hosts one build or both; every build must play
// exactly as it does alone. And each binary exports its entry points only.
#include "tests/bridge_program/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#ifndef GLIM_TWO_BUILDS_CHILD
#error "GLIM_TWO_BUILDS_CHILD must name the host program"
#endif

namespace
{
    struct HostRun
    {
        testchild::Outcome outcome;
        std::map<std::string, std::vector<float>> outputs;   // by build, interleaved stereo
    };

    HostRun host(const std::string& builds)
    {
        const std::string file = ::testing::TempDir() + "two-builds-" + builds + ".raw";
        std::remove(file.c_str());
        HostRun run;
        run.outcome = testchild::run(GLIM_TWO_BUILDS_CHILD, { builds, file }, "");

        std::ifstream in(file, std::ios::binary);
        for (std::string name; in >> name;)
        {
            size_t frames = 0;
            in >> frames;
            in.get();
            auto& samples = run.outputs[name];
            samples.resize(2 * frames);
            in.read(reinterpret_cast<char*>(samples.data()), (std::streamsize) (samples.size() * sizeof(float)));
        }
        return run;
    }

    std::string describe(const HostRun& run)
    {
        std::string text = "exit " + std::to_string(run.outcome.exitCode);
        if (run.outcome.exitCode > 128)
            text += " (signal " + std::to_string(run.outcome.exitCode - 128) + ")";
        return text + "\n" + run.outcome.out + run.outcome.err;
    }
}

TEST(TwoBuilds, BothInOneHostPlayAndRestoreExactlyAsEachAlone)
{
    const HostRun lv2 = host("lv2");
    const HostRun vst3 = host("vst3");
    ASSERT_EQ(lv2.outcome.exitCode, 0) << describe(lv2);
    ASSERT_EQ(vst3.outcome.exitCode, 0) << describe(vst3);
    const std::map<std::string, const std::vector<float>*> alone { { "lv2", &lv2.outputs.at("lv2") },
                                                                   { "vst3", &vst3.outputs.at("vst3") } };

    for (const auto& [name, samples] : alone)
    {
        SCOPED_TRACE(name);
        ASSERT_EQ(samples->size(), 2u * 375 * 512);
        float peak = 0.0f;
        for (const float x : *samples)
            peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 0.1f) << "the build plays";
        EXPECT_LT(peak, 1.0f);
    }

    // Loaded in either order, with timers running in both, states saved and restored.
    for (const std::string order : { "lv2,vst3", "vst3,lv2" })
    {
        SCOPED_TRACE(order);
        const HostRun both = host(order);
        ASSERT_EQ(both.outcome.exitCode, 0) << describe(both);
        EXPECT_NE(both.outcome.out.find("GH destroyed"), std::string::npos) << describe(both);
        for (const auto& [name, samples] : alone)
        {
            ASSERT_EQ(both.outputs.count(name), 1u) << name;
            EXPECT_TRUE(both.outputs.at(name) == *samples) << name << " plays otherwise beside the other build";
        }
    }
}

TEST(TwoBuilds, EachBinaryExportsOnlyItsEntryPoints)
{
    struct Binary
    {
        const char* path;
        std::vector<std::string> entryPoints;
    };
    const Binary binaries[] = { { GLIM_VST3_LIBRARY, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
                                { GLIM_LV2_LIBRARY, { "lv2_descriptor", "lv2ui_descriptor" } } };

    for (const auto& binary : binaries)
    {
        SCOPED_TRACE(binary.path);
        const auto nm = testchild::run("/usr/bin/nm", { "-D", "--defined-only", binary.path }, "");
        ASSERT_EQ(nm.exitCode, 0) << nm.err;

        std::vector<std::string> names;
        std::istringstream lines(nm.out);
        for (std::string line; std::getline(lines, line);)
            if (const auto space = line.find_last_of(' '); space != std::string::npos)
                names.push_back(line.substr(space + 1));

        EXPECT_LE(names.size(), 10u) << nm.out.substr(0, 2000);
        for (const auto& entry : binary.entryPoints)
            EXPECT_NE(std::find(names.begin(), names.end(), entry), names.end()) << entry << " is not exported";
    }
}
