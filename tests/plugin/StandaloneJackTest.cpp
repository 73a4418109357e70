// The stand-alone app under a JACK server of its own (Debian's jackd with its dummy driver):
// JACK is among the app's audio device types, and the app, set to use it, runs as a JACK
// client that audio passes through. Skipped where no jackd is installed or it cannot start.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef GLIM_STANDALONE_APP
#error "GLIM_STANDALONE_APP must name the built stand-alone app"
#endif

extern char** environ;

namespace
{
    using namespace std::chrono_literals;

    // A child process with its output in a log file; killed when it goes out of scope.
    class Child
    {
    public:
        Child(std::vector<std::string> args, const juce::File& log)
        {
            const int out = ::open(log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, in, 0);
            posix_spawn_file_actions_adddup2(&actions, out, 1);
            posix_spawn_file_actions_adddup2(&actions, out, 2);

            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);

            if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy(&actions);
            ::close(in);
            ::close(out);
        }

        ~Child()
        {
            if (! running())
                return;
            ::kill(pid, SIGTERM);
            for (int i = 0; i < 300 && running(); ++i)
                std::this_thread::sleep_for(10ms);
            if (running())
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }

        Child(const Child&) = delete;
        Child& operator=(const Child&) = delete;

        bool running()
        {
            return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
        }

    private:
        pid_t pid = -1;
    };

    // The test program's own fresh HOME, which the app inherits.
    juce::File homeFolder()
    {
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    }

    // Polls until the condition holds; a healthy run needs a fraction of the time.
    template <typename Condition>
    bool within(std::chrono::milliseconds limit, Condition&& condition)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // This test's own client of the server: plays a sine into what it is connected to and
    // measures what comes back.
    class Probe
    {
    public:
        explicit Probe(const std::string& server)
        {
            jack_status_t status {};
            client = jack_client_open("glimmerhain-probe", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
            if (client == nullptr)
                return;

            for (int c = 0; c < 2; ++c)
            {
                outs[c] = jack_port_register(client, c == 0 ? "out_l" : "out_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
                ins[c] = jack_port_register(client, c == 0 ? "in_l" : "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            }
            rate = (double) jack_get_sample_rate(client);
            jack_set_process_callback(client, &Probe::process, this);
            jack_activate(client);
        }

        ~Probe()
        {
            if (client != nullptr)
            {
                jack_deactivate(client);
                jack_client_close(client);
            }
        }

        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;

        bool isOpen() const { return client != nullptr; }

        std::vector<std::string> portsOf(const std::string& clientName) const
        {
            std::vector<std::string> names;
            if (const char** ports = jack_get_ports(client, ("^" + clientName + ":").c_str(), nullptr, 0))
            {
                for (auto** p = ports; *p != nullptr; ++p)
                    names.emplace_back(*p);
                jack_free(ports);
            }
            return names;
        }

        bool connect(const std::string& from, const std::string& to)
        {
            return jack_connect(client, from.c_str(), to.c_str()) == 0;
        }

        std::string name(int channel, bool output) const { return jack_port_name(output ? outs[channel] : ins[channel]); }

        // Root mean square of what arrived since the last call, over both inputs.
        double takeRms()
        {
            const auto squares = sumOfSquares.load(), count = (double) samples.load();
            const auto rms = count > countBefore ? std::sqrt((squares - squaresBefore) / (count - countBefore)) : 0.0;
            squaresBefore = squares;
            countBefore = count;
            return rms;
        }

    private:
        static int process(jack_nframes_t n, void* arg)
        {
            auto& self = *static_cast<Probe*>(arg);
            double squares = 0.0;
            for (int c = 0; c < 2; ++c)
            {
                auto* out = static_cast<float*>(jack_port_get_buffer(self.outs[c], n));
                const auto* in = static_cast<const float*>(jack_port_get_buffer(self.ins[c], n));
                for (jack_nframes_t i = 0; i < n; ++i)
                {
                    out[i] = (float) (0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 441.0 * (double) (self.position + i) / self.rate));
                    squares += (double) in[i] * in[i];
                }
            }
            self.position += n;
            self.sumOfSquares = self.sumOfSquares.load() + squares;
            self.samples += 2 * (long) n;
            return 0;
        }

        jack_client_t* client = nullptr;
        jack_port_t* outs[2] {};
        jack_port_t* ins[2] {};
        double rate = 48000.0;
        int64_t position = 0;
        // Running totals, written by the JACK thread only.
        std::atomic<double> sumOfSquares { 0.0 };
        std::atomic<long> samples { 0 };
        double squaresBefore = 0.0, countBefore = 0.0;
    };

    // libjack reports every failed attempt to reach a server, while one starts up, say.
    void quietJack()
    {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    }

    juce::File findJackd()
    {
        for (const auto& folder : juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin"), ":", ""))
            if (const auto candidate = juce::File(folder).getChildFile("jackd"); folder.isNotEmpty() && candidate.existsAsFile())
                return candidate;
        return {};
    }

    // A dummy JACK server under a name of its own, so that neither a user's server nor a
    // parallel test run is touched. The app and JUCE find it through JACK_DEFAULT_SERVER.
    class JackTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto jackd = findJackd();
            if (jackd == juce::File())
                GTEST_SKIP() << "no jackd installed (Debian package jackd2)";

            quietJack();

            server = "glimmerhain-test-" + std::to_string(::getpid());
            ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
            jackLog = homeFolder().getChildFile("jackd.log");
            jackdProcess = std::make_unique<Child>(std::vector<std::string> {
                jackd.getFullPathName().toStdString(), "-r", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256" }, jackLog);

            if (! within(5000ms, [&] { probe = std::make_unique<Probe>(server); return probe->isOpen() || ! jackdProcess->running(); })
                || ! probe->isOpen())
            {
                probe.reset();
                GTEST_SKIP() << "jackd cannot start here: " << jackLog.loadFileAsString();
            }
        }

        void TearDown() override
        {
            probe.reset();
            jackdProcess.reset();
        }

        std::string server;
        juce::File jackLog;
        std::unique_ptr<Child> jackdProcess;
        std::unique_ptr<Probe> probe;
    };
}

namespace
{
    // The device types of the app's audio settings: those of the JUCE build it links.
    juce::AudioIODeviceType* jackType(juce::AudioDeviceManager& devices)
    {
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
                return type;
        return nullptr;
    }
}

TEST(Jack, IsAmongTheAppsAudioDeviceTypesNextToAlsa)
{
    quietJack();
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioDeviceManager devices;
    EXPECT_NE(jackType(devices), nullptr);

    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add(type->getTypeName());
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ");
}

TEST_F(JackTest, TheAppsDeviceListOffersTheServersPorts)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioDeviceManager devices;
    auto* jack = jackType(devices);
    ASSERT_NE(jack, nullptr);

    jack->scanForDevices();
    EXPECT_TRUE(jack->getDeviceNames(true).contains("system"));
    EXPECT_TRUE(jack->getDeviceNames(false).contains("system"));
}

TEST_F(JackTest, TheAppRunsAsAJackClientThatAudioPassesThrough)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "the app needs an X display (run under xvfb-run)";

    // The app's own settings file, as its audio settings dialog would leave it: JACK, with the
    // input not muted.
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Glimmerhain";
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        juce::PropertiesFile settings(options);
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "JACK");
        setup.setAttribute("audioOutputDeviceName", "system");
        setup.setAttribute("audioInputDeviceName", "system");
        setup.setAttribute("audioDeviceRate", 48000.0);
        setup.setAttribute("audioDeviceBufferSize", 256);
        settings.setValue("audioSetup", &setup);
        settings.setValue("shouldMuteInput", false);
        ASSERT_TRUE(settings.getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(settings.save());
    }

    const auto appLog = homeFolder().getChildFile("app.log");
    Child app({ GLIM_STANDALONE_APP }, appLog);

    std::vector<std::string> ports;
    ASSERT_TRUE(within(20000ms, [&] { ports = probe->portsOf("Glimmerhain"); return ports.size() >= 4 || ! app.running(); })
                && ports.size() >= 4)
        << "the app registered no JACK ports:\n" << appLog.loadFileAsString();
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::string> { "Glimmerhain:in_1", "Glimmerhain:in_2", "Glimmerhain:out_1", "Glimmerhain:out_2" }));

    // The ports exist a moment before the app's client is active and takes connections.
    for (int c = 0; c < 2; ++c)
    {
        const auto n = std::to_string(c + 1);
        ASSERT_TRUE(within(5000ms, [&] { return probe->connect(probe->name(c, true), "Glimmerhain:in_" + n); }));
        ASSERT_TRUE(within(5000ms, [&] { return probe->connect("Glimmerhain:out_" + n, probe->name(c, false)); }));
    }

    // A sine of RMS 0.071 goes in; the default chain (a flat equalizer and the Maximizer below
    // its ceiling) gives it back.
    probe->takeRms();
    double rms = 0.0;
    EXPECT_TRUE(within(5000ms, [&] {
        std::this_thread::sleep_for(200ms);
        rms = probe->takeRms();
        return rms > 0.05;
    })) << "RMS " << rms << " came back\n" << appLog.loadFileAsString();
    EXPECT_LT(rms, 0.09);
    EXPECT_TRUE(app.running());
}
