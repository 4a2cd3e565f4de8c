#include "EngineTransport.h"

#include <algorithm>
#include <chrono>

namespace enginetest
{
void ensureDisplay()
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

    if (!displays.displays.isEmpty())
        return;

    juce::Displays::Display virtualDisplay{};
    virtualDisplay.isMain = true;
    virtualDisplay.totalArea = virtualDisplay.userArea = {0, 0, 1280, 1024};
    virtualDisplay.scale = 1.0;
    virtualDisplay.dpi = 96.0;
    displays.displays.add (virtualDisplay);
}

double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void deliverStamped (UIComponent& panel, const sim::Bytes& message, double stampSeconds)
{
    juce::MidiMessage midi (message.data(), (int) message.size(), stampSeconds);
    panel.handleIncomingMidiMessage (nullptr, midi);
}

void deliver (UIComponent& panel, const sim::Bytes& message, double stampOffsetSeconds)
{
    deliverStamped (panel, message, nowSeconds() + stampOffsetSeconds);
}

sim::Bytes toBytes (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    return sim::Bytes (data, data + message.getRawDataSize());
}

sim::Bytes join (std::initializer_list<sim::Bytes> pieces)
{
    sim::Bytes all;

    for (const auto& piece : pieces)
        all.insert (all.end(), piece.begin(), piece.end());

    return all;
}

//==============================================================================
FirmwareFile::FirmwareFile (const sim::Bytes& contents)
    : path (juce::File::createTempFile (".syx"))
{
    // replaceWithData would delete the file for empty contents.
    juce::FileOutputStream out (path);
    out.setPosition (0);
    out.truncate();

    if (!contents.empty())
        out.write (contents.data(), contents.size());
}

FirmwareFile::~FirmwareFile()
{
    path.deleteFile();
}

//==============================================================================
CountingTransport::CountingTransport (sim::Script script)
    : ownPanel (std::make_unique<UIComponent>())
    , panel (ownPanel.get())
    , instrument (std::move (script))
{
    ensureDisplay();
}

CountingTransport::CountingTransport (UIComponent& sharedPanel, sim::Script script)
    : panel (&sharedPanel)
    , instrument (std::move (script))
{
    ensureDisplay();
}

void CountingTransport::deliverNow (const sim::Bytes& message, double stampOffsetSeconds)
{
    deliverStamped (message, nowSeconds() + stampOffsetSeconds);
}

void CountingTransport::deliverStamped (const sim::Bytes& message, double stampSeconds)
{
    delivered.push_back ({sent.size(), message});
    enginetest::deliverStamped (*panel, message, stampSeconds);
}

std::unique_ptr<UpdateThreadTask> CountingTransport::makeTask (const juce::File& firmware)
{
    auto made = std::make_unique<UpdateThreadTask> (deviceManager, firmware, panel, link (true));
    task = made.get();
    return made;
}

std::unique_ptr<UpdateThreadTask> CountingTransport::makeTaskWithoutOutput (const juce::File& firmware)
{
    auto made = std::make_unique<UpdateThreadTask> (deviceManager, firmware, panel, link (false));
    task = made.get();
    return made;
}

UpdateThreadTask::MidiLink CountingTransport::link (bool withOutput)
{
    UpdateThreadTask::MidiLink l;

    if (withOutput)
        l.send = [this] (const juce::MidiMessage& m)
        { send (m); };

    l.pause = [this] (int ms)
    { pause (ms); };
    return l;
}

std::vector<sim::Bytes> CountingTransport::packetsSent() const
{
    if (sent.empty())
        return {};

    return std::vector<sim::Bytes> (sent.begin() + 1, sent.end());
}

void CountingTransport::send (const juce::MidiMessage& message)
{
    const auto bytes = toBytes (message);
    sent.push_back (bytes);
    pausesAtSend.push_back (pauses());
    progressAtSend.push_back (task != nullptr ? task->getProgress() : -1.0);

    if (onSend)
        onSend (bytes);

    for (auto& reply : instrument.receive (bytes))
    {
        if (reply.delayMs <= 0)
            deliverNow (reply.bytes);
        else
            pending.push_back ({pausedMs + reply.delayMs, std::move (reply.bytes)});
    }
}

void CountingTransport::pause (int milliseconds)
{
    pauseLengths.push_back (milliseconds);
    pausedMs += milliseconds;

    // Everything now due goes into the queue, earliest first, ties in the
    // order in which the instrument sent them.
    std::stable_sort (pending.begin(), pending.end(), [] (const Pending& a, const Pending& b)
        { return a.dueMs < b.dueMs; });
    const auto firstLater = std::find_if (pending.begin(), pending.end(), [this] (const Pending& p)
        { return p.dueMs > pausedMs; });

    for (auto it = pending.begin(); it != firstLater; ++it)
        deliverNow (it->bytes);

    pending.erase (pending.begin(), firstLater);

    if (onPause)
        onPause (pauses());
}

//==============================================================================
RealTimeInstrument::RealTimeInstrument (UIComponent& p, sim::Script script)
    : instrument (std::move (script))
    , panel (p)
    , player ([this]
          { play(); })
{
}

RealTimeInstrument::~RealTimeInstrument()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    changed.notify_all();
    player.join();
}

UpdateThreadTask::MidiLink RealTimeInstrument::link()
{
    UpdateThreadTask::MidiLink l;
    l.send = [this] (const juce::MidiMessage& m)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        auto replies = instrument.receive (toBytes (m));

        {
            std::lock_guard<std::mutex> guard (lock);

            for (auto& reply : replies)
                pending.push_back ({now + reply.delayMs, std::move (reply.bytes)});

            ++messagesArrived;
        }

        changed.notify_all();
    };
    return l;
}

bool RealTimeInstrument::waitForMessages (int count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
        { return messagesArrived >= count; });
}

void RealTimeInstrument::play()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        if (stopping)
            return;

        if (pending.empty())
        {
            changed.wait (guard);
            continue;
        }

        // The earliest reply; among equals the one sent first.
        const auto next = std::min_element (pending.begin(), pending.end(), [] (const Pending& a, const Pending& b)
            { return a.dueMs < b.dueMs; });
        const auto wait = next->dueMs - juce::Time::getMillisecondCounterHiRes();

        if (wait > 0)
        {
            changed.wait_for (guard, std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
            continue;
        }

        const auto bytes = std::move (next->bytes);
        pending.erase (next);

        guard.unlock();
        deliver (panel, bytes);
        guard.lock();
    }
}
} // namespace enginetest
