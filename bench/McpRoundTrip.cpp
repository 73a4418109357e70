// glimmerhain-mcp-bench: the time of one MCP tool call from an MCP client (the official SDK
// under Node.js) through glimmerhain-bridge to a running instance and back, as median and p99.
//
// glimmerhain-mcp-bench [calls per tool, default 300]

#include "tests/e2e/PumpedChild.h"

#include "bridge/AiBridge.h"
#include "processor/GlimmerhainProcessor.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    const std::string calls = argc > 1 ? argv[1] : "300";

    // A private HOME, so that the registration file never lands in the user's folder.
    std::string home = (std::filesystem::temp_directory_path() / "glimmerhain-bench-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr)
        return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("GLIMMERHAIN_KI_BRUECKE", "1", 1);

    int exitCode = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        auto processor = std::make_unique<GlimmerhainProcessor>();
        processor->apvts.state.setProperty("ai_confirm", false, nullptr);
        processor->prepareToPlay(48000.0, 512);
        e2e::pumpUntil([&] { return processor->bridge->enabled.load(); });

        e2e::Child client;
        if (client.start({ GLIM_NODE, std::string(GLIM_E2E_DIR) + "/mcp_roundtrip.mjs", GLIM_BRIDGE_PROGRAM, calls }))
        {
            e2e::pumpUntil([&] { return client.finished(); }, 600000.0);
            std::cout << client.stdoutText;
            std::cerr << client.stderrText;
            exitCode = client.exitCode;
        }
    }

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return exitCode;
}
