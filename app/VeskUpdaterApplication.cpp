#include "VeskUpdaterApplication.h"

#include "DisplayCheck.h"
#include "UIComponent.h"
#include "WindowPlacement.h"

#if JUCE_LINUX
# include "AppIconData.h"

# include <csignal>
# include <cstdio>
# include <cstdlib>
# include <fcntl.h>
# include <unistd.h>

namespace
{
// Ctrl+C in a terminal and the SIGTERM of a session that ends are this
// platform's requests to quit. The handler only writes to a pipe that the
// message loop watches, so the request takes the same route as the close
// box. A second signal finds the default action again and ends the process.
int quitSignalPipe[2] = {-1, -1};

extern "C" void onQuitSignal (int)
{
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (quitSignalPipe[1], &byte, 1);
}

void watchQuitSignals (std::function<void()> requestQuit)
{
    if (::pipe2 (quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0],
        [requestQuit = std::move (requestQuit)] (int fd)
        {
            char buffer[16];
            while (::read (fd, buffer, sizeof (buffer)) > 0)
            {
            }

            requestQuit();
        });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = static_cast<int> (SA_RESETHAND);
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

void stopWatchingQuitSignals()
{
    if (quitSignalPipe[0] < 0)
        return;

    std::signal (SIGINT, SIG_DFL);
    std::signal (SIGTERM, SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (quitSignalPipe[0]);
    ::close (quitSignalPipe[0]);
    ::close (quitSignalPipe[1]);
    quitSignalPipe[0] = quitSignalPipe[1] = -1;
}
} // namespace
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

    // Watched from the start, so that a quit asked for while the panel's
    // start-up alert is open is not lost.
    watchQuitSignals ([this]
        { systemRequestedQuit(); });
#endif

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void VeskUpdaterApplication::shutdown()
{
    // The pointer is cleared before the window goes.
    delete mainWindow.release();

#if JUCE_LINUX
    stopWatchingQuitSignals();
#endif
}

void VeskUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

void VeskUpdaterApplication::systemRequestedQuit()
{
    // Once the quit message has been taken nothing is dispatched any more, so
    // a running transfer's progress window could never close: the transfer
    // is asked to stop, and its Upload handler quits when it has ended.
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
