#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The processor's editor: a built-in picture centred and scaled into a black area, and
    nothing else. The host may resize it within 480 x 252 to 1200 x 630 at the picture's
    ratio.
*/
class FacadeEditor : public juce::AudioProcessorEditor
{
public:
    explicit FacadeEditor (juce::AudioProcessor& processor);
    ~FacadeEditor() override;

    /** Fills black and draws the picture centred, as large as fits. */
    void paint (juce::Graphics& g) override;

    /** The decoded picture, shared with every other editor through JUCE's image cache. */
    const juce::Image& getImage() const noexcept { return image; }

    static constexpr int defaultWidth = 720, defaultHeight = 378;
    static constexpr int minWidth = 480, minHeight = 252, maxWidth = 1200, maxHeight = 630;

private:
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FacadeEditor)
};
