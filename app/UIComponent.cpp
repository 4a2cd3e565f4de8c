#include "UIComponent.h"

#include "../transfer/UpdateThreadTask.h"
#include "InstrumentPorts.h"
#include "MidiSettings.h"
#include "QuitRequests.h"
#include "WindowPlacement.h"

#include <juce_audio_utils/juce_audio_utils.h>

#if JUCE_LINUX
# include "ChildProcesses.h"

# include <unistd.h>
#endif

namespace
{
const juce::String alertTitle ("Vesk12Updater");
constexpr double queueSampleRate = 44100.0;

#if JUCE_LINUX
// How long a file dialog that is asked to end may take before it is killed.
constexpr int dialogGraceMs = 300;
#endif

// The desktop's file dialog can be a process of its own, which JUCE waits
// for while it goes on dispatching events: the panel would take clicks and
// keys meanwhile. Made modal for as long as it lives, this invisible child
// holds them back, as any other modal window of the program does.
class InputBlocker : public juce::Component
{
public:
    explicit InputBlocker (juce::Component& panel)
        : parent (panel)
    {
        parent.addAndMakeVisible (this);
        enterModalState (false);
    }

    ~InputBlocker() override
    {
        exitModalState (0);
        parent.removeChildComponent (this);
    }

    // The dialog stays in front: a click on the panel does not raise it.
    void inputAttemptWhenModal() override {}

private:
    juce::Component& parent;
};
} // namespace

juce::String makeUploadErrorMessage (const juce::String& errorText)
{
    return "Error Updating\n" + errorText;
}

UIComponent::UIComponent()
{
    midiCollector.reset (queueSampleRate);

    fileEditor = std::make_unique<juce::TextEditor> ("new text editor");
    addAndMakeVisible (fileEditor.get());
    fileEditor->setMultiLine (false);
    fileEditor->setReturnKeyStartsNewLine (false);
    fileEditor->setReadOnly (false);
    fileEditor->setScrollbarsShown (true);
    fileEditor->setCaretVisible (true);
    fileEditor->setPopupMenuEnabled (true);
    fileEditor->setText (juce::String(), true);

    const auto makeButton = [this] (std::unique_ptr<juce::TextButton>& button, const char* text)
    {
        button = std::make_unique<juce::TextButton> ("new button");
        addAndMakeVisible (button.get());
        button->setButtonText (TRANS (text));
        button->addListener (this);
    };

    makeButton (browseButton, "Browse");
    makeButton (uploadButton, "Upload");
    makeButton (midiDeviceButton, "MIDI Device");

    setSize (400, 200);

    const auto error = deviceManager.initialise (0, 0, nullptr, true, juce::String(), nullptr);

    if (error.isNotEmpty())
    {
        // Not when the program is quitting already: there is no one to read it.
        if (!QuitRequests::underWay())
            juce::AlertWindow::showMessageBox (juce::AlertWindow::WarningIcon,
                alertTitle,
                "Couldn't open a MIDI device!\n\n" + error,
                juce::String(),
                nullptr);
    }
    else
    {
        deviceManager.addMidiInputDeviceCallback (juce::String(), this);
    }

    try
    {
        const auto input = InstrumentPorts::choosePort (juce::MidiInput::getAvailableDevices());

        if (input.isNotEmpty())
            deviceManager.setMidiInputDeviceEnabled (input, true);

        const auto output = InstrumentPorts::choosePort (juce::MidiOutput::getAvailableDevices());

        if (output.isNotEmpty())
            deviceManager.setDefaultMidiOutputDevice (output);

        uploadButton->setEnabled (false);
    }
    catch (...)
    {
        // The queue is destroyed before the device manager: no delivery may
        // reach it once this constructor has failed.
        deviceManager.removeMidiInputDeviceCallback (juce::String(), this);
        throw;
    }
}

UIComponent::~UIComponent()
{
    // Stop deliveries first: once this returns, none is under way and none
    // can begin, so the queue can go before the device manager closes the
    // ports.
    deviceManager.removeMidiInputDeviceCallback (juce::String(), this);

    // The device manager gives up its own delivery handler and lock before it
    // closes its inputs, so an input still open then can hand a message to a
    // destroyed handler. Close them here, while everything is intact.
    for (const auto& input : juce::MidiInput::getAvailableDevices())
        if (deviceManager.isMidiInputDeviceEnabled (input.identifier))
            deviceManager.setMidiInputDeviceEnabled (input.identifier, false);

    fileEditor = nullptr;
    browseButton = nullptr;
    uploadButton = nullptr;
    midiDeviceButton = nullptr;
}

void UIComponent::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    midiCollector.addMessageToQueue (message);
}

void UIComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff383737));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.drawText (TRANS ("Updater File"), 16, 5, 96, 30, juce::Justification::centred, true);
}

void UIComponent::resized()
{
    fileEditor->setBounds (16, 40, 336, 24);
    browseButton->setBounds (272, 72, 80, 32);
    uploadButton->setBounds (248, 128, 104, 32);
    midiDeviceButton->setBounds (32, 128, 88, 32);
}

void UIComponent::buttonClicked (juce::Button* button)
{
    // Once the program is quitting, no branch starts. The quit may have been
    // taken in this very pass of the event loop, just before this click, or
    // be a signal that the loop has yet to take. Once the loop has taken it,
    // JUCE dispatches nothing: the file dialog would wait for the user, and
    // the progress window could never close while its transfer ran on to the
    // end, all after the user had asked to quit.
    if (quitUnderWay())
        return;

    if (button == browseButton.get())
        browseForFirmware();
    else if (button == uploadButton.get())
        uploadFirmware();
    else if (button == midiDeviceButton.get())
        showMidiSettings();
}

juce::File UIComponent::firmwareFile() const
{
    return juce::File (fileEditor->getText());
}

void UIComponent::browseForFirmware()
{
    // The desktop's file dialog is started from the folder it opens in, and
    // JUCE leaves the process there; a relative path in the field must go on
    // meaning what it meant before.
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();

    juce::FileChooser chooser ("Please select the sysex firmware file to load...",
        firmwareFile(),
        "*.syx",
        true,
        false);

    fileDialogEndedForQuit = false;
#if JUCE_LINUX
    processesBeforeFileDialog = ChildProcesses::descendantsOf (::getpid());
#endif

    bool chosen = false;
    {
        const juce::ScopedValueSetter<bool> dialogOpen (fileDialogOpen, true);
        InputBlocker blocker (*this);
        chosen = chooser.browseForFileToOpen();
    }
    workingDirectory.setAsCurrentWorkingDirectory();

    // A dialog ended for a quit may have answered on its way out; the
    // program is ending, and the answer is not the user's.
    if (chosen && !fileDialogEndedForQuit)
    {
        fileEditor->setText (chooser.getResult().getFullPathName(), true);
        uploadButton->setEnabled (true);
    }
}

void UIComponent::uploadFirmware()
{
    UpdateThreadTask task (deviceManager, firmwareFile(), this);

    runningTask = &task;
    task.runThread();
    runningTask = nullptr;

    // The progress window has only been hidden, and a window manager that
    // was still on its way to showing it (as when the transfer fails at
    // once) maps it anyway, behind the alert below. Taken off the desktop,
    // it has no window left to map.
    if (auto* progressWindow = task.getAlertWindow())
        progressWindow->removeFromDesktop();

    // A quit asked for while the transfer ran was held back until now: the
    // window and this panel must outlive this handler.
    if (quitAfterTransfer)
    {
        juce::JUCEApplicationBase::quit();
        return;
    }

    // A quit signal that came as the transfer ended is taken once this
    // handler has returned; the failure is not reported then.
    if (quitUnderWay())
        return;

    const auto error = task.getErrorMessage();

    if (error.isNotEmpty())
    {
        juce::AlertWindow::showMessageBox (juce::AlertWindow::WarningIcon,
            alertTitle,
            makeUploadErrorMessage (error),
            juce::String(),
            nullptr);
    }
}

bool UIComponent::quitUnderWay() const
{
    return quitAfterTransfer || QuitRequests::underWay();
}

bool UIComponent::stopTransferForQuit()
{
    if (runningTask == nullptr)
        return false;

    quitAfterTransfer = true;
    runningTask->signalThreadShouldExit();
    return true;
}

void UIComponent::endFileDialogForQuit()
{
    if (!fileDialogOpen)
        return;

    fileDialogEndedForQuit = true;

#if JUCE_LINUX
    // JUCE waits for the dialog's process to end and reads its answer to the
    // last byte, and gives no way to end it: the processes started since
    // Browse began are the dialog's, and they are ended here.
    std::vector<int> dialogProcesses;

    for (auto pid : ChildProcesses::descendantsOf (::getpid()))
        if (std::find (processesBeforeFileDialog.begin(), processesBeforeFileDialog.end(), pid) == processesBeforeFileDialog.end())
            dialogProcesses.push_back (pid);

    ChildProcesses::end (dialogProcesses, dialogGraceMs);
#endif
}

void UIComponent::showMidiSettings()
{
    MidiSettingsContent content (deviceManager);

    // What DialogWindow::showModalDialog does, with the dialog kept where it
    // was centred while the window manager takes it in.
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "MIDI Settings";
    options.content.setNonOwned (&content);
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = MidiSettingsContent::backgroundColour();
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    auto* dialog = options.launchAsync();
    const WindowPlacement placement (*dialog, WindowPlacement::Keep::placeOnly);
    dialog->runModalLoop();
}
