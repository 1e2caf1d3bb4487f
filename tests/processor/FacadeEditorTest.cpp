// The editor: its size rules, the picture it paints at each size, the picture's resource
// lookup, and the editor in a real window on a virtual X server.
#include "FacadeEditor.h"
#include "FacadeBinaryData.h"
#include "SindralAudioProcessor.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace juce
{
    // JUCE's own step of its Linux message loop; this build has no modal loops to call.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    constexpr double pictureRatio = 720.0 / 378.0;
    constexpr int cornerSize = 18; // JUCE's resizing corner at the bottom right

    std::unique_ptr<FacadeEditor> makeEditor (SindralAudioProcessor& processor)
    {
        auto* editor = dynamic_cast<FacadeEditor*> (processor.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<FacadeEditor> (editor);
    }

    // Width, height and component count of a JPEG's frame, and whether it is baseline.
    struct JpegFrame
    {
        bool baseline = false;
        int width = 0, height = 0, components = 0;
    };

    JpegFrame readFrame (const unsigned char* data, int size)
    {
        for (int i = 2; i + 9 < size && data[i] == 0xff;)
        {
            const int marker = data[i + 1];
            const int length = (data[i + 2] << 8) | data[i + 3];

            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
                return { marker == 0xc0, (data[i + 7] << 8) | data[i + 8], (data[i + 5] << 8) | data[i + 6],
                         data[i + 9] };

            i += 2 + length;
        }

        return {};
    }
} // namespace

//==============================================================================
TEST (FacadeResource, TheLookupServesThePictureByTheHashOfItsName)
{
    int size = -1;
    const auto* data = reinterpret_cast<const unsigned char*> (BinaryData::getNamedResource ("facade_jpg", size));
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (reinterpret_cast<const char*> (data), BinaryData::facade_jpg);
    EXPECT_EQ (size, BinaryData::facade_jpgSize);
    ASSERT_GT (size, 4);
    EXPECT_EQ (data[0], 0xff);
    EXPECT_EQ (data[1], 0xd8);
    EXPECT_EQ (data[size - 2], 0xff);
    EXPECT_EQ (data[size - 1], 0xd9);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("facade_jpg"), "facade.jpg");

    const auto frame = readFrame (data, size);
    EXPECT_TRUE (frame.baseline);
    EXPECT_EQ (frame.width, 1200);
    EXPECT_EQ (frame.height, 630);
    EXPECT_EQ (frame.components, 3);

    // As in JUCE's generated binary data the hash alone decides (h = 31 h + c over the
    // name's bytes as signed characters): names of the same hash get the picture too, and
    // the last one has that hash only when its byte 0xeb counts as -21.
    for (const char* sameHash : { "facade_kQg", "facade_jt\xeb" })
    {
        SCOPED_TRACE (sameHash);
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (sameHash, size), BinaryData::facade_jpg);
        EXPECT_EQ (size, BinaryData::facade_jpgSize);
    }

    for (const char* other : { "facade.jpg", "", "facade_jp", "Facade_jpg", "facade_jpg ", (const char*) nullptr })
    {
        SCOPED_TRACE (other != nullptr ? other : "no name");
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (other), nullptr);
    }
}

//==============================================================================
TEST (FacadeEditor, SizeLimitsAndRatioComeFromItsConstrainer)
{
    SindralAudioProcessor processor;
    EXPECT_TRUE (processor.hasEditor());
    auto editor = makeEditor (processor);
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 378);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 480);
    EXPECT_EQ (constrainer->getMinimumHeight(), 252);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1200);
    EXPECT_EQ (constrainer->getMaximumHeight(), 630);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.9047619047619047);

    // The corner is the only child: there is nothing else to click.
    ASSERT_EQ (editor->getNumChildComponents(), 1);
    EXPECT_EQ (editor->getChildComponent (0)->getBounds(),
               juce::Rectangle<int> (720 - cornerSize, 378 - cornerSize, cornerSize, cornerSize));

    struct Case
    {
        int width, height;
        int expectedWidth, expectedHeight; // 0: any size within the limits at the ratio
    };

    const Case cases[] = {
        { 1200, 630, 1200, 630 }, { 4000, 3000, 1200, 630 }, { 100, 50, 480, 252 }, { 960, 504, 960, 504 },
        { 1000, 300, 0, 0 },      { 500, 600, 0, 0 },        { 0, 0, 480, 252 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setBoundsConstrained ({ 0, 0, c.width, c.height });
        const int w = editor->getWidth(), h = editor->getHeight();

        if (c.expectedWidth != 0)
        {
            EXPECT_EQ (w, c.expectedWidth);
            EXPECT_EQ (h, c.expectedHeight);
        }

        EXPECT_GE (w, 480);
        EXPECT_LE (w, 1200);
        EXPECT_GE (h, 252);
        EXPECT_LE (h, 630);
        EXPECT_NEAR (w / pictureRatio, (double) h, 1.0);
    }
}

TEST (FacadeEditor, PaintsThePictureCentredAndScaledWithBlackAround)
{
    SindralAudioProcessor processor;
    auto editor = makeEditor (processor);
    ASSERT_NE (editor, nullptr);
    const auto picture = juce::ImageFileFormat::loadFrom (BinaryData::facade_jpg, (size_t) BinaryData::facade_jpgSize);
    ASSERT_EQ (picture.getWidth(), 1200);

    const std::pair<int, int> sizes[] = { { 720, 378 }, { 1200, 630 }, { 480, 252 },
                                          { 900, 378 }, { 720, 600 },  { 300, 300 } };

    for (const auto& [width, height] : sizes)
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        editor->setSize (width, height); // past the constrainer, as a host may
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        ASSERT_EQ (snapshot.getWidth(), width);

        const double scale = std::min (width / 1200.0, height / 630.0);
        const double left = (width - 1200.0 * scale) / 2.0, top = (height - 630.0 * scale) / 2.0;
        const auto inPicture = [&] (int x, int y, double margin) {
            return x >= left + margin && x + 1 <= width - left - margin && y >= top + margin &&
                   y + 1 <= height - top - margin;
        };

        int notBlack = 0;
        double difference = 0.0;
        int compared = 0;

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                if (x >= width - cornerSize && y >= height - cornerSize)
                    continue;

                const auto pixel = snapshot.getPixelAt (x, y);

                if (! inPicture (x, y, -1.0))
                {
                    notBlack += pixel.getARGB() != 0xff000000 ? 1 : 0;
                    continue;
                }

                if (! inPicture (x, y, 2.0))
                    continue;

                const auto source =
                    picture.getPixelAt ((int) ((x + 0.5 - left) / scale), (int) ((y + 0.5 - top) / scale));
                difference += std::abs (pixel.getRed() - source.getRed()) +
                              std::abs (pixel.getGreen() - source.getGreen()) +
                              std::abs (pixel.getBlue() - source.getBlue());
                ++compared;
            }
        }

        EXPECT_EQ (notBlack, 0);
        ASSERT_GT (compared, 0);
        // Resampling smooths the thin lines a little; a misplaced picture is far off.
        EXPECT_LT (difference / (3.0 * compared), 6.0);
    }
}

TEST (FacadeEditor, TwoEditorsShareOneDecodedPicture)
{
    SindralAudioProcessor processor;
    auto first = makeEditor (processor);
    auto second = makeEditor (processor);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (first->getImage().isValid());
    EXPECT_EQ (first->getImage().getWidth(), 1200);
    EXPECT_EQ (first->getImage().getHeight(), 630);
    EXPECT_EQ (first->getImage().getPixelData(), second->getImage().getPixelData());
}

//==============================================================================
namespace
{
    // Pumps JUCE's messages and the X server's events until @p window has the size, or 5 s.
    bool waitForWindowSize (Display* display, Window window, int width, int height)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (std::chrono::steady_clock::now() < deadline)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }

            Window root;
            int x, y;
            unsigned int w = 0, h = 0, border, depth;

            if (XGetGeometry (display, window, &root, &x, &y, &w, &h, &border, &depth) && (int) w == width &&
                (int) h == height)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return false;
    }
} // namespace

TEST (FacadeEditorWindow, OpensInARealWindowAndResizesByItsConstrainer)
{
    if (access (VirtualDisplay::binary, X_OK) != 0)
        GTEST_SKIP() << VirtualDisplay::binary << " is missing: scripts/setup installs the xvfb package";

    VirtualDisplay server;
    ASSERT_FALSE (server.name.empty()) << "Xvfb did not report a display";
    setenv ("DISPLAY", server.name.c_str(), 1);

    Display* display = XOpenDisplay (server.name.c_str());
    ASSERT_NE (display, nullptr);

    // JUCE installs its X error handler only in stand-alone applications; in a plug-in the
    // host's is in force. Without a window manager some of JUCE's window properties name
    // atoms the server lacks, which Xlib's default handler would end the process for.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    {
        SindralAudioProcessor processor;
        auto editor = makeEditor (processor);
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowIsResizable);
        editor->setVisible (true);

        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto window = (Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        EXPECT_TRUE (waitForWindowSize (display, window, 720, 378));

        struct Case
        {
            int width, height;
            bool stretchingBottom;
            int expectedWidth, expectedHeight;
        };

        // Dragged to the right only, the height follows the width; dragged both ways, the
        // limits hold.
        const Case cases[] = { { 1000, 378, false, 1000, 525 },
                               { 3000, 3000, true, 1200, 630 },
                               { 10, 10, true, 480, 252 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
            // As the corner does while it is dragged.
            editor->getConstrainer()->setBoundsForComponent (
                editor.get(), editor->getBounds().withSize (c.width, c.height), false, false, c.stretchingBottom, true);
            EXPECT_EQ (editor->getWidth(), c.expectedWidth);
            EXPECT_EQ (editor->getHeight(), c.expectedHeight);
            EXPECT_TRUE (waitForWindowSize (display, window, c.expectedWidth, c.expectedHeight));
        }

        editor->removeFromDesktop();
    }

    XCloseDisplay (display);
}
