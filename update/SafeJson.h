#pragma once

#include <juce_core/juce_core.h>

namespace quillfern::update
{
// The deepest nesting of arrays and objects that parseExternalJson takes. No update list comes near it.
inline constexpr int maxExternalJsonDepth = 64;

// Parses JSON text that comes from outside (an update list and its signed content) with the framework's parser,
// after a pass that reads the text exactly as that parser does (double- and single-quoted strings with every
// escape it knows, its numbers, true, false and null; no comments) and refuses what the parser cannot take safely:
// - arrays and objects nested deeper than maxExternalJsonDepth: the parser descends once per level, so a reply of
//   a megabyte of brackets would exhaust the stack of the thread that reads it;
// - a "-" that is not followed by a digit: the parser then reads whatever character follows as the number's first
//   digit, a closing bracket or a quote among them (so that the nesting it sees differs from the text's), or, at the
//   very end of the text, reads past its end;
// - a number whose digits before any point or exponent exceed the 64-bit range: the parser sums them in a signed
//   64-bit integer without a bound (undefined behaviour);
// - an exponent of ten or more significant digits: the framework's number reader overflows an int on it (undefined
//   behaviour; in practice another number is read). The same bound as for numbers in XML.
// Returns a void var for such text and for text that does not parse. What follows the outer array or object is
// ignored, as the parser ignores it.
juce::var parseExternalJson(const juce::String& text);

// True when the framework's parser reads the text to an array or object without an error and without any of the
// dangers above.
bool isSafeForJsonParser(const juce::String& text);

// The bytes as text when they are UTF-8 as the framework tests it, else empty text: the framework's strings walk
// a malformed sequence past the end of their buffer. Text after a zero byte is cut off.
juce::String textFromUtf8(const void* data, size_t numBytes);
} // namespace quillfern::update
