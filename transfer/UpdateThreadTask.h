#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

class UIComponent;

// One firmware transfer: on a worker thread under a modal "Updating..."
// window it performs the handshake with the instrument, reads the firmware
// file and checks that all of it can go out, then sends its SysEx packets one
// by one and waits for each one's acknowledgement.
// An empty error text at the end means the instrument took the whole file.
class UpdateThreadTask : public juce::ThreadWithProgressWindow
{
public:
    // How the transfer reaches the instrument: what sends one message, and
    // what pauses between two polls of the reply queue. The program sends on
    // the device manager's default MIDI output and pauses with Thread::wait.
    struct MidiLink
    {
        std::function<void (const juce::MidiMessage&)> send; // empty: no MIDI output
        std::function<void (int milliseconds)> pause;
    };

    UpdateThreadTask (juce::AudioDeviceManager& deviceManager, juce::File firmwareFile, UIComponent* owner);
    UpdateThreadTask (juce::AudioDeviceManager& deviceManager, juce::File firmwareFile, UIComponent* owner, MidiLink link);
    ~UpdateThreadTask() override;

    void run() override;

    // Read only once the worker thread has ended.
    juce::String getErrorMessage() const;

    // The last value given to the progress bar.
    double getProgress() const noexcept { return progressShown.load(); }

    bool connect();
    bool waitForConnectReply();
    bool sendPacket (const juce::uint8* packet, int length);
    bool waitForPacketAck (const juce::uint8* expectedAck, juce::uint8& status, juce::uint32 timeoutMs);

private:
    // Hands each message of the file, in file order, to `handle` until it
    // returns false; false then, or at the first fault of the stream, with the
    // error text set.
    template <typename Handle>
    bool forEachMessage (const juce::uint8* bytes, juce::int64 length, Handle&& handle);

    // Whether a message has a firmware packet's form; sets the error text when
    // it has not.
    bool checkPacket (const juce::uint8* candidate, int length);

    void sendMessage (const juce::uint8* data, int size);
    void showProgress (double value);

    template <typename Matches>
    bool pollForAnswer (juce::uint32 pollLimit, Matches&& matches);

    juce::AudioDeviceManager& deviceManager;
    juce::MidiOutput* midiOutput;
    UIComponent* owner;
    juce::File firmwareFile;
    juce::String errorMessage;

    MidiLink link;
    std::atomic<double> progressShown{0.0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateThreadTask)
};
