#include "Fonts.h"

#include "BinaryData.h"

namespace quenvale::ui
{
juce::Font makeFont (float size, FontRole role)
{
    // Parsed once per process (thread-safe static); released at exit.
    static const juce::Typeface::Ptr interTypeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::InterVariableFont_slntwght_ttf,
                                                 (size_t) BinaryData::InterVariableFont_slntwght_ttfSize);

    const auto options = interTypeface != nullptr ? juce::FontOptions (interTypeface) : juce::FontOptions();
    juce::Font font (options.withHeight (size * 1.12f));
    font.setBold (role == FontRole::bold);
    return font;
}
}
