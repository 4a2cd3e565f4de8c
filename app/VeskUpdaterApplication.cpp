#include "VeskUpdaterApplication.h"

#include "DisplayCheck.h"
#include "UIComponent.h"
#include "WindowPlacement.h"

#include "QuitRequests.h"

#if JUCE_LINUX
# include "AppIconData.h"

# include <cstdio>
# include <cstdlib>
#endif

VeskUpdaterApplication::~VeskUpdaterApplication()
{
    mainWindow = nullptr;

#if JUCE_LINUX
    DisplayCheck::markOrderlyEnd();
#endif
}

const juce::String VeskUpdaterApplication::getApplicationName()
{
    return "KorvantaUpdater";
}

const juce::String VeskUpdaterApplication::getApplicationVersion()
{
    return "1.3.0";
}

bool VeskUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void VeskUpdaterApplication::initialise (const juce::String&)
{
#if JUCE_LINUX
    // Watched from the very start, so that a quit asked for while the
    // program starts (its start-up alert included) is not lost, nor ends it
    // by the signal's default action.
    QuitRequests::watchSignals ([this]
        { systemRequestedQuit(); });

    DisplayCheck::reportLostDisplayOnExit();

    // Without a window system JUCE knows no screen, and the main window
    // would have nowhere to be placed: say so, and end before any window is
    // made.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const auto message = DisplayCheck::noScreenMessage (std::getenv ("DISPLAY"));
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        std::fflush (stderr);
        setApplicationReturnValue (1);
        quit();
        return;
    }

    DisplayCheck::watchForLostDisplay();
#endif

    // A quit that came while the program was starting: no window is made,
    // and the loop is not entered.
    if (QuitRequests::underWay())
    {
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void VeskUpdaterApplication::shutdown()
{
    // The pointer is cleared before the window goes.
    delete mainWindow.release();

#if JUCE_LINUX
    QuitRequests::stopWatchingSignals();
#endif
}

void VeskUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

void VeskUpdaterApplication::systemRequestedQuit()
{
    // Once the loop has taken the quit, JUCE dispatches nothing any more, so
    // a running transfer's progress window could never close (its timer is
    // never called again) and the transfer would run on to its end: the
    // transfer is asked to stop, and its Upload handler quits when it has
    // ended. The panel starts nothing new once a quit is under way.
    if (mainWindow != nullptr)
    {
        auto& panel = mainWindow->getPanel();

        if (panel.stopTransferForQuit())
            return;

        // The desktop's file dialog would hold the Browse handler, and with
        // it the quit, until the user closed it.
        panel.endFileDialogForQuit();
    }

    quit();
}

//==============================================================================
VeskUpdaterApplication::MainWindow::MainWindow (juce::String name)
    : juce::DocumentWindow (name, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);

#if JUCE_LINUX
    // On Windows the title bar and the taskbar take the executable's icon;
    // an X11 window has to be given one.
    if (auto* peer = getPeer())
        peer->setIcon (juce::ImageCache::getFromMemory (AppIconData::icon_png, AppIconData::icon_pngSize));
#endif

    setContentOwned (new UIComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    placement = std::make_unique<WindowPlacement> (*this, WindowPlacement::Keep::placeAndSize);
    setVisible (true);
}

VeskUpdaterApplication::MainWindow::~MainWindow() = default;

UIComponent& VeskUpdaterApplication::MainWindow::getPanel() const
{
    return *static_cast<UIComponent*> (getContentComponent());
}

void VeskUpdaterApplication::MainWindow::closeButtonPressed()
{
    // The window system does not hold a close request back while one of our
    // modal windows is open; the request only brings that window forward.
    if (isCurrentlyBlockedByAnotherModalComponent())
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->inputAttemptWhenModal();

        return;
    }

    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
