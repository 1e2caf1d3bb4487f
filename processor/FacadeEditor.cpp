/*
 * Builds the editor around one cached picture. The constructor sets the size limits and a 720:378
 * aspect ratio, and paint fills the area black, then scales the image into the bounds.
 */
#include "FacadeEditor.h"

#include "FacadeBinaryData.h"

FacadeEditor::FacadeEditor (juce::AudioProcessor& processor) :
    juce::AudioProcessorEditor (processor),
    image (juce::ImageCache::getFromMemory (BinaryData::facade_jpg, BinaryData::facade_jpgSize))
{
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio ((double) defaultWidth / (double) defaultHeight);
    setSize (defaultWidth, defaultHeight);
}

FacadeEditor::~FacadeEditor() = default;

void FacadeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    // Passing false keeps the image's own pixels rather than filling its alpha with the current
    // brush.
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement (juce::RectanglePlacement::centred),
                 false);
}
