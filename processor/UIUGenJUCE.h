#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

//==============================================================================
/** The pointer state that the mouse unit generators read, written on the message thread
    and read on the processing thread; relaxed atomics, so a block may see the x of one
    event and the y of the next, but never a torn value.
*/
struct MouseState
{
    /** Pointer x over the main display's width: 0 at the left edge, 1 at the right. */
    std::atomic<float> x{ 0.0f };

    /** 1 minus pointer y over the main display's height: 1 at the top, 0 at the bottom. */
    std::atomic<float> y{ 0.0f };

    /** Whether a mouse button was held at the last mouse event. */
    std::atomic<bool> buttonDown{ false };
};

/** The process-wide pointer state. */
MouseState& mouseState() noexcept;

//==============================================================================
/** The one desktop mouse listener of the mouse unit generators. Created on the message
    thread by the first posted set-up, removed from the desktop when deleted.
*/
class UIUGenJUCE : public juce::MouseListener
{
public:
    UIUGenJUCE() = default;

    /** Removes the listener from the desktop's global mouse listeners. */
    ~UIUGenJUCE() override;

    /** Updates the shared pointer state from an event's screen position and buttons. JUCE
        calls mouseMove only while no button is held; with one held the pointer moves
        through mouseDown, mouseDrag and mouseUp.
    */
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** On the message thread: creates and registers the listener unless one exists. */
    static void setupListener();

    /** Posts setupListener to the message thread, unless a listener exists or a posted
        set-up has not run yet; called by every mouse unit's constructor.
    */
    static void postSetup();

    /** Deletes the listener, if any. On the message thread (or without a message manager)
        this happens at once; elsewhere the deletion is posted to the message thread, since
        the desktop's listener list belongs to it. The listener is forgotten at once.
    */
    static void deleteListener();

    /** Whether a listener is registered. */
    static bool exists() noexcept;

    /** 1 / width and 1 / height of the main display's total area. */
    float xScale = 0.0f, yScale = 0.0f;

private:
    void follow (const juce::MouseEvent& event, bool buttonDown) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIUGenJUCE)
};
