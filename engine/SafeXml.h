#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parses XML text that comes from outside (a preset file, a host's state blob) with the framework's parser, after
// refusing what the parser cannot take safely and what the plug-in never writes:
// - a document type declaration, whose entities the parser expands recursively without a limit (an entity that
//   names itself exhausts the stack);
// - a processing instruction after the root element has begun: after text inside an element it sends the parser
//   into an endless loop;
// - elements nested deeper than maxExternalXmlDepth: the parser, the element tree and the value tree built from
//   it all recurse once per level, so a file of a million nested tags exhausts the stack;
// - an "&" that does not begin a well-formed character reference ("&amp;", "&#60;", "&#x3C;" and the like): the
//   parser reads the rest in ways that swallow text up to the next ";" (a closing tag or the end of a value among
//   it), or, for "&#x" at the very end, read past the end of the text.
// It also refuses an element that names one attribute twice, which XML forbids but the framework's parser takes:
// a value tree made of it holds the property twice, reads the first and writes the last, so a parameter's value
// would be saved under another parameter's ID. (An attribute "base64:x" becomes the property "x".) And it refuses
// a number attribute (a parameter's "value", a stored compare value "v") with a decimal exponent of ten or more
// significant digits: the framework's number reader overflows an int on it (undefined behaviour; in practice the
// exponent wraps and another number is read). Other attributes are text that is never read as a number, so a
// name such as "1e1234567890" passes.
// Returns null for such text and for text that does not parse.
std::unique_ptr<juce::XmlElement> parseExternalXml(const juce::String& text);

inline constexpr int maxExternalXmlDepth = 64;

// True when the bytes are well-formed UTF-8 (RFC 3629). The framework's own test also passes overlong forms,
// UTF-16 surrogates and code points beyond U+10FFFF; its strings then hold bytes that do not match the characters
// they decode to, so that text read and written back comes out different.
bool isStrictUtf8(const void* data, size_t numBytes) noexcept;

// True when the text ends (after trailing white space) with the root element's own closing: "</" and the root's
// tag as written, or "/>" for a root without child elements. The framework's parser is lenient: it takes text cut
// off after an inner element, or even inside the root's start tag, and text with more after the root.
bool endsWithRootClosing(const juce::String& text, const juce::XmlElement& root);

// True when the text holds none of the constructs that the parser cannot take safely (see above).
bool isSafeForXmlParser(const juce::String& text);
