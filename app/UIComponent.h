#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

class UpdateThreadTask;

// The text of the alert that reports a failed upload.
juce::String makeUploadErrorMessage (const juce::String& errorText);

// The application's one panel: the firmware-file field, the Browse, Upload
// and MIDI Device buttons, the MIDI device manager and the queue into which
// every incoming MIDI message is put for the transfer to find its answers in.
class UIComponent : public juce::Component,
                    public juce::MidiInputCallback,
                    public juce::Button::Listener
{
public:
    UIComponent();
    ~UIComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void buttonClicked (juce::Button* button) override;

    // Asks a transfer that is under way to stop, so that a quit can follow
    // once the Upload handler has returned. False when none is running.
    bool stopTransferForQuit();

    // Ends the desktop's file dialog when Browse has one open, so that a
    // quit is not held up until the user closes it. Whatever the dialog
    // still answers on its way out is then ignored.
    void endFileDialogForQuit();

private:
    friend class UpdateThreadTask;
    friend struct UIComponentTestAccess; // the unit tests' view of the members

    // The firmware file named by the field's text as it stands: not trimmed,
    // and relative to the current working directory unless absolute.
    juce::File firmwareFile() const;

    // The program is quitting: nothing new may start.
    bool quitUnderWay() const;

    void browseForFirmware();
    void uploadFirmware();
    void showMidiSettings();

    juce::AudioDeviceManager deviceManager;
    juce::MidiMessageCollector midiCollector;
    std::unique_ptr<juce::TextEditor> fileEditor;
    std::unique_ptr<juce::TextButton> browseButton;
    std::unique_ptr<juce::TextButton> uploadButton;
    std::unique_ptr<juce::TextButton> midiDeviceButton;

    UpdateThreadTask* runningTask = nullptr;
    bool quitAfterTransfer = false;

    bool fileDialogOpen = false;
    bool fileDialogEndedForQuit = false;
    std::vector<int> processesBeforeFileDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIComponent)
};
