#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace quenvale::state
{
// Numbers stored as text in a state blob (a parameter's "value", the legacy
// root gain) are read by JUCE's number reader: leading white space, a sign,
// digits, a point, an exponent; text that does not begin with a number reads
// as 0. That reader overflows a signed integer (undefined behaviour) on long
// exponents and long runs of digits, so such text must never reach it.
//
// True when the text may go to the reader and gives a number a parameter can
// hold (a finite float). False for what would overflow the reader, numbers
// beyond a float, "nan" and "inf": the state loader treats those like any
// other value that cannot be read, as 0.
inline bool isSafeStateNumber (const juce::String& text) noexcept
{
    constexpr int maxIntegerDigits = 400; // 1e400 is far beyond any float
    constexpr int maxExponentDigits = 5;  // likewise 1e99999, and the reader's int holds it

    auto p = text.getCharPointer().findEndOfWhitespace();
    const auto number = p;

    if (*p == '+' || *p == '-')
        ++p;

    // Significant digits only: leading zeros change nothing.
    const auto countDigits = [&p] {
        int significant = 0;

        for (; p.isDigit(); ++p)
            if (significant > 0 || *p != '0')
                ++significant;

        return significant;
    };

    if (countDigits() > maxIntegerDigits)
        return false;

    // Digits after the point cannot overflow anything: the reader drops them.
    if (*p == '.')
        for (++p; p.isDigit(); ++p) {}

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (countDigits() > maxExponentDigits)
            return false;
    }

    auto start = number;
    return std::isfinite (static_cast<float> (juce::CharacterFunctions::readDoubleValue (start)));
}

// The number as JUCE reads it, or 0 where isSafeStateNumber refuses the text.
inline double readStateNumber (const juce::String& text) noexcept
{
    return isSafeStateNumber (text) ? text.getDoubleValue() : 0.0;
}
} // namespace quenvale::state
