#include "Fonts.h"

#include "BinaryData.h"

namespace quenvale::ui
{
namespace
{
// Parsed once while the framework runs, released when it shuts down (with the
// last plug-in instance), never by an exit handler: a host may end the
// process while a window of ours still paints with it.
class InterTypeface final : public juce::DeletedAtShutdown
{
public:
    ~InterTypeface() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::InterVariableFont_slntwght_ttf,
                                                 (size_t) BinaryData::InterVariableFont_slntwght_ttfSize);

    JUCE_DECLARE_SINGLETON_INLINE (InterTypeface, false)
};
} // namespace

juce::Font makeFont (float size, FontRole role)
{
    const auto& interTypeface = InterTypeface::getInstance()->typeface;
    const auto options = interTypeface != nullptr ? juce::FontOptions (interTypeface) : juce::FontOptions();
    juce::Font font (options.withHeight (size * 1.12f));
    font.setBold (role == FontRole::bold);
    return font;
}
}
