#pragma once

#include <juce_core/juce_core.h>

// The framework's number reader keeps a decimal exponent in an int without a bound: ten or more significant
// exponent digits after a number ("1e4294967297") overflow it, which is undefined behaviour and in practice reads
// another number (that one reads as 10). The reader takes white space, a sign, digits with at most one point, then
// the exponent; these functions follow the same grammar.

// True when the text's leading number has an exponent of ten or more significant digits.
bool hasOversizedExponent(const juce::String& text);

// The text's leading number as the framework reads it (0 when there is none; "nan" and "inf" read as NaN and
// infinity), except that an oversized exponent gives what the number really is: an infinity of the number's sign
// for a positive exponent, a zero of its sign for a negative exponent or a zero mantissa.
double readLeadingNumber(const juce::String& text);
