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

struct DeletionRecorder : juce::ComponentListener
{
    void componentBeingDeleted (juce::Component& component) override
    {
        order.push_back (&component);
        ++deleted;
    }

    std::vector<juce::Component*> order;
    std::atomic<int> deleted{0};
};
} // namespace

// While another thread holds the device manager's MIDI delivery lock, as it
// does around each delivery, the destructor must wait before it touches
// anything: withdrawing the callback takes that lock. Only then do the
// widgets go: field, Browse, Upload, MIDI Device.
TEST (PanelTeardown, WithdrawsMidiDeliveryBeforeDeletingWidgetsInOrder)
{
    auto panel = std::make_unique<UIComponent>();
    auto& deliveryLock = Access::devices (*panel).getMidiCallbackLock();

    const std::vector<juce::Component*> expectedOrder{&Access::field (*panel),
        &Access::browse (*panel),
        &Access::upload (*panel),
        &Access::midiDevice (*panel)};

    DeletionRecorder recorder;

    for (auto* widget : expectedOrder)
        widget->addComponentListener (&recorder);

    std::atomic<bool> held{false};
    std::atomic<int> deletedWhileHeld{-1};
    constexpr int holdMs = 200;

    std::thread delivery ([&]
        {
        const juce::ScopedLock sl (deliveryLock);
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));
        deletedWhileHeld = recorder.deleted.load(); });

    while (!held)
        std::this_thread::yield();

    const auto start = std::chrono::steady_clock::now();
    panel.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    delivery.join();

    EXPECT_EQ (deletedWhileHeld.load(), 0) << "widgets went while a delivery could still be under way";
    EXPECT_GE (waited, std::chrono::milliseconds (holdMs / 2)) << "the destructor never waited for the delivery lock";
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
