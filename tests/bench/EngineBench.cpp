// Times a transfer of 1000 packets to a simulated instrument that answers at
// once, on the engine's real worker thread with its real 40 ms waits.
//   build-dir/tests/bench/EngineBench [packets]
// Prints the time per packet (median, max), the worker's CPU time per packet,
// CPU as a share of wall time during the transfer, and peak memory.

#include "EngineTransport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace
{
double threadCpuMs()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

double processCpuMs()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

long statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stol (line.substr (std::string (field).size()));

    return -1;
}
} // namespace

int main (int argc, char** argv)
{
    const int packets = argc > 1 ? std::max (2, std::atoi (argv[1])) : 1000;

    juce::ScopedJuceInitialiser_GUI juce;
    enginetest::ensureDisplay();

    UIComponent panel;
    juce::AudioDeviceManager deviceManager;
    enginetest::RealTimeInstrument instrument (panel);
    const auto contents = sim::Instrument::firmware (packets);
    enginetest::FirmwareFile firmware (contents);

    // Every send is stamped on the worker thread: wall clock and the worker's
    // own CPU time.
    std::vector<double> sendMs, sendCpuMs;
    sendMs.reserve ((std::size_t) packets + 1);
    sendCpuMs.reserve ((std::size_t) packets + 1);
    auto link = instrument.link();
    auto send = link.send;
    link.send = [&] (const juce::MidiMessage& m)
    {
        sendMs.push_back (juce::Time::getMillisecondCounterHiRes());
        sendCpuMs.push_back (threadCpuMs());
        send (m);
    };

    UpdateThreadTask task (deviceManager, firmware.file(), &panel, link);

    const auto cpuBefore = processCpuMs();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    task.startThread();
    task.waitForThreadToExit (-1);
    const auto wallMs = juce::Time::getMillisecondCounterHiRes() - start;
    const auto processCpu = processCpuMs() - cpuBefore;

    if (task.getErrorMessage().isNotEmpty() || (int) sendMs.size() != packets + 1)
    {
        std::fprintf (stderr, "transfer failed: \"%s\", %d messages sent\n", task.getErrorMessage().toRawUTF8(), (int) sendMs.size());
        return 1;
    }

    // Time per packet: from one packet's send to the next one's.
    std::vector<double> perPacket;
    for (std::size_t i = 2; i < sendMs.size(); ++i)
        perPacket.push_back (sendMs[i] - sendMs[i - 1]);

    std::sort (perPacket.begin(), perPacket.end());
    const auto median = perPacket[perPacket.size() / 2];
    const auto worst = perPacket.back();
    const auto span = sendMs.back() - sendMs[1];
    const auto workerCpu = sendCpuMs.back() - sendCpuMs[1];
    const auto fileKb = (double) contents.size() / 1024.0;
    const auto peakKb = statusKb ("VmHWM:");

    std::printf ("packets                     %d (%.0f KiB file)\n", packets, fileKb);
    std::printf ("wall time                   %.0f ms\n", wallMs);
    std::printf ("time per packet             median %.2f ms, max %.2f ms (goal: median <= 41 ms)\n", median, worst);
    std::printf ("worker CPU per packet       %.4f ms\n", workerCpu / (double) perPacket.size());
    std::printf ("worker CPU / wall           %.3f %% (goal: < 1 %%)\n", 100.0 * workerCpu / span);
    std::printf ("process CPU / wall          %.3f %% (both threads and the rest of the process)\n", 100.0 * processCpu / wallMs);
    std::printf ("peak memory (VmHWM)         %ld KiB (goal: < file + 30 MiB = %.0f KiB)\n", peakKb, fileKb + 30 * 1024.0);

    const bool met = median <= 41.0 && workerCpu / span < 0.01 && (double) peakKb < fileKb + 30 * 1024.0;
    std::printf ("goals                       %s\n", met ? "met" : "NOT met");
    return met ? 0 : 2;
}
