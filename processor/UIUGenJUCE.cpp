#include "UIUGenJUCE.h"

namespace
{
    std::atomic<UIUGenJUCE*> globalMouseListener{ nullptr };

    // A set-up waits on the message thread: the units constructed meanwhile (every voice
    // of a chord) post nothing more. Without a message loop it stays set for good.
    std::atomic<bool> setupPosted{ false };
} // namespace

MouseState& mouseState() noexcept
{
    static MouseState state;
    return state;
}

//==============================================================================
UIUGenJUCE::~UIUGenJUCE()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void UIUGenJUCE::mouseMove (const juce::MouseEvent& event)
{
    follow (event, event.mods.isAnyMouseButtonDown());
}

void UIUGenJUCE::mouseDown (const juce::MouseEvent& event)
{
    follow (event, true);
}

void UIUGenJUCE::mouseDrag (const juce::MouseEvent& event)
{
    follow (event, event.mods.isAnyMouseButtonDown());
}

void UIUGenJUCE::mouseUp (const juce::MouseEvent& event)
{
    // JUCE sends it once the last button is up, with the buttons held before.
    follow (event, false);
}

void UIUGenJUCE::follow (const juce::MouseEvent& event, bool buttonDown) noexcept
{
    const auto position = event.getScreenPosition();
    auto& state = mouseState();
    state.x.store ((float) position.x * xScale, std::memory_order_relaxed);
    state.y.store (1.0f - (float) position.y * yScale, std::memory_order_relaxed);
    state.buttonDown.store (buttonDown, std::memory_order_relaxed);
}

void UIUGenJUCE::setupListener()
{
    setupPosted.store (false);

    if (globalMouseListener.load() != nullptr)
        return;

    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();

    // Without a display there is no pointer to follow; the units keep their minimum.
    if (display == nullptr || display->totalArea.isEmpty())
        return;

    auto* listener = new UIUGenJUCE();
    desktop.addGlobalMouseListener (listener);
    globalMouseListener.store (listener);
    listener->xScale = 1.0f / (float) display->totalArea.getWidth();
    listener->yScale = 1.0f / (float) display->totalArea.getHeight();
}

void UIUGenJUCE::postSetup()
{
    if (globalMouseListener.load() != nullptr || setupPosted.exchange (true))
        return;

    juce::MessageManager::callAsync ([] { setupListener(); });
}

void UIUGenJUCE::deleteListener()
{
    UIUGenJUCE* listener = globalMouseListener.exchange (nullptr);
    setupPosted.store (false);

    if (listener == nullptr)
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        delete listener;
    else
        juce::MessageManager::callAsync ([listener] { delete listener; });
}

bool UIUGenJUCE::exists() noexcept
{
    return globalMouseListener.load() != nullptr;
}
