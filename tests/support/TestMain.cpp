// Every test program runs with HOME in a fresh folder of its own, set before JUCE
// starts, so that no test reads or writes the user's real configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "glimmerhain-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
    {
        ::setenv("HOME", made, 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(made) + "/.config").c_str(), 1);
    }

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
