// The question quitting asks while takes would be lost, drawn in the editor's style: its icon
// inside the box, clear of the title.

#include "app/StandaloneApp.h"
#include "editor/EditorTestSupport.h"
#include "editor/EmbeddedAssets.h"

using namespace corvel::test;

TEST (QuitQuestion, ItsIconStaysInsideTheBoxAndClearOfTheTitle)
{
    // The app's main window has no look of its own: the default one, as the editor leaves it.
    corvel::makeInterTheDefaultSansSerif();
    juce::DocumentWindow window ("Corvel", juce::Colours::black, 0);
    window.setBounds (100, 100, 700, 304);
    window.setVisible (true);

    std::optional<bool> answer;
    StandaloneApp::askBeforeLosingTakes (12, &window, [&answer] (bool quit) { answer = quit; });
    ASSERT_TRUE (pumpUntil ([] { return openAlertWindow() != nullptr; }, 2000));

    auto* alert = openAlertWindow();
    EXPECT_EQ (alert->getName(), "12 takes are not saved");
    const auto picture = snapshot (*alert);
    keepPicture (picture, "quit-question");

    const auto isIconRed = [] (juce::Colour c) { return c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40; };
    auto redOnEdge = 0, redInside = 0, redRight = 0;

    for (int y = 0; y < picture.getHeight(); ++y)
    {
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            if (! isIconRed (picture.getPixelAt (x, y)))
                continue;

            ++(x < 4 || y < 4 ? redOnEdge : redInside);
            redRight += x >= 80 ? 1 : 0; // the title and message start there
        }
    }

    EXPECT_EQ (redOnEdge, 0);
    EXPECT_EQ (redRight, 0);
    EXPECT_GT (redInside, 500);

    alert->exitModalState (0);
    pumpMessages (20);
    ASSERT_TRUE (answer.has_value());
    EXPECT_FALSE (*answer) << "Cancel keeps the app";
}
