// Taking the panel apart: MIDI delivery is withdrawn before anything goes,
// then the widgets go in a fixed order.
#include <gtest/gtest.h>

#include "PanelTestAccess.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Access = UIComponentTestAccess;

// Records each widget's deletion, and whether the delivery lock was still
// held when it went.
struct DeletionRecorder : juce::ComponentListener
{
    explicit DeletionRecorder (const std::atomic<bool>& lockHeld)
        : held (lockHeld)
    {
    }

    void componentBeingDeleted (juce::Component& component) override
    {
        order.push_back (&component);
        deletedWhileHeld += held ? 1 : 0;
        deleted = true;
    }

    const std::atomic<bool>& held;
    std::vector<juce::Component*> order;
    std::atomic<int> deletedWhileHeld{0};
    std::atomic<bool> deleted{false};
};
} // namespace

// While another thread holds the device manager's MIDI delivery lock, as it
// does around each delivery, the destructor must wait before it touches
// anything: withdrawing the callback takes that lock. Only then do the
// widgets go: field, Browse, Upload, MIDI Device.
//
// The delivery thread holds the lock until a widget goes, or for half a
// second after the destructor began. A widget that goes while the lock is
// held is seen however late either thread runs: no correct destructor can
// fail, and only a faulty one that the scheduler held back for that whole
// half second before its first deletion could slip through.
TEST (PanelTeardown, WithdrawsMidiDeliveryBeforeDeletingWidgetsInOrder)
{
    auto panel = std::make_unique<UIComponent>();
    auto& deliveryLock = Access::devices (*panel).getMidiCallbackLock();

    const std::vector<juce::Component*> expectedOrder{&Access::field (*panel),
        &Access::browse (*panel),
        &Access::upload (*panel),
        &Access::midiDevice (*panel)};

    std::atomic<bool> held{false};
    std::atomic<bool> destroying{false};
    DeletionRecorder recorder (held);

    for (auto* widget : expectedOrder)
        widget->addComponentListener (&recorder);

    std::thread delivery ([&]
        {
        const juce::ScopedLock sl (deliveryLock);
        held = true;

        while (! destroying)
            std::this_thread::yield();

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (500);

        while (! recorder.deleted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        held = false; });

    while (!held)
        std::this_thread::yield();

    destroying = true;
    panel.reset();
    delivery.join();

    EXPECT_EQ (recorder.deletedWhileHeld.load(), 0) << "widgets went while a delivery could still be under way";
    EXPECT_EQ (recorder.order, expectedOrder);
}

// Fed from another thread, then destroyed once that thread has stopped,
// over and over: under the sanitizers nothing may touch freed memory or leak.
TEST (PanelTeardown, RepeatedBuildFeedAndDestroy)
{
    for (int round = 0; round < 25; ++round)
    {
        auto panel = std::make_unique<UIComponent>();

        std::thread input ([&]
            {
            for (int i = 0; i < 200; ++i)
            {
                auto message = juce::MidiMessage::controllerEvent (1, 7, i & 0x7f);
                message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
                panel->handleIncomingMidiMessage (nullptr, message);
            } });

        // A drain now and then, as a transfer would.
        juce::MidiBuffer block;
        Access::queue (*panel).removeNextBlockOfMessages (block, 1024);

        input.join();
        panel.reset();
    }
}
