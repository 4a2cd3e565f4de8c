#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class UIComponent;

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

    class MainWindow : public juce::DocumentWindow,
                       private juce::Timer
    {
    public:
        explicit MainWindow (juce::String name);
        ~MainWindow() override;

        void closeButtonPressed() override;

        UIComponent& getPanel() const;

    private:
        void timerCallback() override;
        void giveSizeLimits (juce::ComponentPeer& peer);

        static constexpr int placementCheckIntervalMs = 100;
        static constexpr int maxPlacementChecks = 30;
        static constexpr int placementConfirmationsNeeded = 3;

        juce::Rectangle<int> placedBounds;
        int placementChecks = 0;
        int placementConfirmations = 0;
        bool sizeLimitsGiven = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};
