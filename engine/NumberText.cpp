/*
 * Measures the exponent of a text's leading number without computing it, so that readLeadingNumber
 * can leave ordinary texts to JUCE and settle oversized exponents itself.
 */
#include "engine/NumberText.h"

#include <limits>

namespace
{
struct LeadingNumber
{
    bool negative = false;
    bool nonZeroMantissa = false;
    bool negativeExponent = false;
    int exponentDigits = 0; // significant digits of the exponent (leading zeros not counted)
};

LeadingNumber scanLeadingNumber(const juce::String& text)
{
    LeadingNumber number;
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '+' || *p == '-')
    {
        number.negative = *p == '-';
        ++p;
    }

    bool digitFound = false, pointFound = false;
    for (;; ++p)
    {
        if (p.isDigit())
        {
            digitFound = true;
            number.nonZeroMantissa = number.nonZeroMantissa || *p != '0';
        }
        else if (*p == '.' && !pointFound)
            pointFound = true;
        else
            break;
    }
    // Texts without digits, such as "nan", leave with a zero exponent count and so go to JUCE's
    // reader.
    if (!digitFound || (*p != 'e' && *p != 'E'))
        return number;

    ++p;
    if (*p == '+' || *p == '-')
    {
        number.negativeExponent = *p == '-';
        ++p;
    }
    // Zeros are skipped so that "1e0000000005" counts one digit, not ten.
    while (*p == '0')
        ++p;
    for (; p.isDigit(); ++p)
        ++number.exponentDigits;
    return number;
}
} // namespace

bool hasOversizedExponent(const juce::String& text)
{
    return scanLeadingNumber(text).exponentDigits > 9;
}

double readLeadingNumber(const juce::String& text)
{
    const auto number = scanLeadingNumber(text);
    // Nine digits reach at most 999999999, which fits a 32-bit int; ten may not.
    if (number.exponentDigits <= 9)
        return text.getDoubleValue();

    const double sign = number.negative ? -1.0 : 1.0;
    // "-1e-9999999999" gives -0.0, and "0e9999999999" gives 0 rather than infinity.
    if (!number.nonZeroMantissa || number.negativeExponent)
        return sign * 0.0;
    return sign * std::numeric_limits<double>::infinity();
}
