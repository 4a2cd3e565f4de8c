#include "VeskUpdaterApplication.h"

#include "UIComponent.h"

#if JUCE_LINUX
# include "AppIconData.h"
#endif

VeskUpdaterApplication::~VeskUpdaterApplication()
{
    mainWindow = nullptr;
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
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void VeskUpdaterApplication::shutdown()
{
    // The pointer is cleared before the window goes.
    delete mainWindow.release();
}

void VeskUpdaterApplication::anotherInstanceStarted (const juce::String&)
{
}

void VeskUpdaterApplication::systemRequestedQuit()
{
    // Once the quit message has been taken nothing is dispatched any more, so
    // a running transfer's progress window could never close: the transfer
    // is asked to stop, and its Upload handler quits when it has ended.
    if (mainWindow != nullptr && mainWindow->getPanel().stopTransferForQuit())
        return;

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
