#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class UIComponent;
class WindowPlacement;

// The application object: it creates the main window at start-up, deletes it
// at shut-down, and turns every request to quit into a quit.
class VeskUpdaterApplication : public juce::JUCEApplication
{
public:
    VeskUpdaterApplication() = default;
    ~VeskUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name);
        ~MainWindow() override;

        void closeButtonPressed() override;

        UIComponent& getPanel() const;

    private:
        std::unique_ptr<WindowPlacement> placement;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
