// Two measurements of the transfer engine on its real worker thread, with its
// real 40 ms waits:
//   build-dir/tests/bench/EngineBench [packets] [unrelated messages per second]
//
// 1. A transfer of 1000 packets (or the count given) to a simulated
//    instrument that answers at once. Prints the time per packet (median,
//    max), the worker's CPU time per packet, CPU as a share of wall time
//    during the transfer, and peak memory.
// 2. A packet that is never acknowledged, while an enabled input floods the
//    reply queue with unrelated messages (20,000 per second, or the rate
//    given, and also 50,000 per second): how long its 6 s time-out takes, and
//    the worker's CPU time per 10,000 messages that the wait took and
//    examined. Goal: the time-out ends within 7 s at 20,000 per second.
//
// Exits non-zero when a goal is missed.

#include "EngineTransport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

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

//==============================================================================
// Puts unrelated messages into the panel's queue at a steady rate, as an
// enabled input of another device would: mostly channel messages, and every
// fourth an acknowledgement-shaped SysEx message for a sequence byte that is
// not awaited, so that the match test looks at every byte it compares.
class Flood
{
public:
    Flood (UIComponent& p, int perSecond)
        : panel (p)
        , rate (perSecond)
        , source ([this]
              { play(); })
    {
    }

    ~Flood()
    {
        stopping = true;
        source.join();
    }

    juce::int64 delivered() const noexcept { return count.load(); }

private:
    void play()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto unrelatedAck = sim::Instrument::ack (0x42, 0x01);

        while (!stopping)
        {
            const auto due = (juce::int64) ((juce::Time::getMillisecondCounterHiRes() - start) * 0.001 * rate);

            for (auto n = count.load(); n < due; ++n)
            {
                const auto stamp = juce::Time::getMillisecondCounterHiRes() * 0.001;
                juce::MidiMessage message;

                switch (n % 4)
                {
                    case 0:
                        message = juce::MidiMessage::noteOn (1 + (int) (n % 16), (int) (n % 128), (juce::uint8) 100);
                        break;
                    case 1:
                        message = juce::MidiMessage::controllerEvent (1, 7, (int) (n % 128));
                        break;
                    case 2:
                        message = juce::MidiMessage::pitchWheel (2, (int) (n % 16384));
                        break;
                    default:
                        unrelatedAck[9] = (std::uint8_t) (n % 128);
                        message = juce::MidiMessage (unrelatedAck.data(), (int) unrelatedAck.size());
                        break;
                }

                message.setTimeStamp (stamp);
                panel.handleIncomingMidiMessage (nullptr, message);
                count.store (n + 1);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    UIComponent& panel;
    const int rate;
    std::atomic<juce::int64> count{0};
    std::atomic<bool> stopping{false};
    std::thread source;
};

// The task, with the moment and the worker's CPU time at which run ended.
class TimedTask : public UpdateThreadTask
{
public:
    using UpdateThreadTask::UpdateThreadTask;

    void run() override
    {
        UpdateThreadTask::run();
        endMs = juce::Time::getMillisecondCounterHiRes();
        endCpuMs = threadCpuMs();
    }

    std::atomic<double> endMs{0.0}, endCpuMs{0.0};
};

struct BusyWait
{
    bool ended = false; // within the minute allowed
    juce::String error;
    int pauses = 0;
    double waitMs = 0.0, workerCpuMs = 0.0;
    juce::int64 messages = 0;
};

// One packet whose acknowledgement never comes (sequence byte 01: a 6 s
// time-out), under a flood of `perSecond` unrelated messages.
BusyWait floodedTimeOut (int perSecond)
{
    UIComponent panel;
    juce::AudioDeviceManager deviceManager;
    sim::Script script;
    script.packets[0].silent = true;
    enginetest::RealTimeInstrument instrument (panel, script);
    enginetest::FirmwareFile firmware (sim::Instrument::packet (1));

    std::atomic<double> packetMs{0.0}, packetCpuMs{0.0};
    std::atomic<juce::int64> messagesAtPacket{0};
    std::atomic<int> pauses{0}, pausesAtPacket{0};
    TimedTask* taskSeen = nullptr;
    Flood* floodSeen = nullptr;

    auto link = instrument.link();
    auto send = link.send;
    link.send = [&] (const juce::MidiMessage& m)
    {
        if (m.getRawDataSize() == 290)
        {
            messagesAtPacket = floodSeen->delivered();
            pausesAtPacket = pauses.load();
            packetMs = juce::Time::getMillisecondCounterHiRes();
            packetCpuMs = threadCpuMs();
        }

        send (m);
    };
    link.pause = [&] (int ms)
    {
        ++pauses;
        taskSeen->wait (ms);
    };

    TimedTask task (deviceManager, firmware.file(), &panel, link);
    taskSeen = &task;
    Flood flood (panel, perSecond);
    floodSeen = &flood;

    task.startThread();
    BusyWait result;
    result.ended = task.waitForThreadToExit (60000);

    if (!result.ended)
        task.stopThread (-1);

    const auto messagesAtEnd = flood.delivered();
    result.error = task.getErrorMessage();
    result.pauses = pauses - pausesAtPacket;
    result.waitMs = task.endMs - packetMs;
    result.workerCpuMs = task.endCpuMs - packetCpuMs;
    result.messages = messagesAtEnd - messagesAtPacket;
    return result;
}

// The first measurement: a transfer of `packets` packets. True when its
// goals are met.
bool timedTransfer (int packets)
{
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
        return false;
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
    return met;
}
} // namespace

int main (int argc, char** argv)
{
    const int packets = argc > 1 ? std::max (2, std::atoi (argv[1])) : 1000;
    const int floodRate = argc > 2 ? std::max (1, std::atoi (argv[2])) : 20000;

    juce::ScopedJuceInitialiser_GUI juce;
    enginetest::ensureDisplay();

    bool met = timedTransfer (packets);

    std::printf ("\nunanswered packet (6 s time-out) under unrelated traffic\n");

    for (const auto rate : {floodRate, 50000})
    {
        const auto r = floodedTimeOut (rate);
        const auto perTenThousand = r.messages > 0 ? r.workerCpuMs * 10000.0 / (double) r.messages : 0.0;
        const bool judged = rate == floodRate;
        const bool ok = r.ended && r.error == "Timed out waiting for retry response" && r.pauses == 150 && r.waitMs <= 7000.0;

        if (!r.ended)
            std::printf ("%6d messages/s          did not end within 60 s\n", rate);
        else
            std::printf ("%6d messages/s          time-out took %.0f ms (%d pauses, \"%s\")%s; worker CPU %.1f ms, %.2f ms per 10,000 of the %lld messages taken\n",
                rate, r.waitMs, r.pauses, r.error.toRawUTF8(), judged ? " (goal: <= 7000 ms)" : "", r.workerCpuMs, perTenThousand, (long long) r.messages);

        if (judged)
            met = met && ok;
    }

    std::printf ("goals                       %s\n", met ? "met" : "NOT met");
    return met ? 0 : 2;
}
