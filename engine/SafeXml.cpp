#include "engine/SafeXml.h"

#include "engine/StateTreeIds.h"
#include "engine/NumberText.h"

#include <cstring>
#include <set>
#include <vector>

namespace
{
using Pointer = juce::String::CharPointerType;

bool startsWith(Pointer p, const char* prefix)
{
    return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(prefix),
                                                 static_cast<int>(std::strlen(prefix)))
           == 0;
}

// Moves p past the first occurrence of the terminator; false when there is none.
bool skipPast(Pointer& p, const char* terminator)
{
    const int index = p.indexOf(juce::CharPointer_ASCII(terminator));
    if (index < 0)
        return false;
    p += index + static_cast<int>(std::strlen(terminator));
    return true;
}

// The attributes that the plug-in reads as decimal numbers: a parameter's "value" (in the state, where the
// parameter state reads it, and in a preset) and a stored compare value "v". Whole numbers ("program", MIDI
// mappings) are read without an exponent.
bool isNumberAttribute(const juce::Identifier& name)
{
    return name == StateTreeIds::value || name == StateTreeIds::storedValueProperty;
}

bool hasUnsafeAttribute(const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };
    while (!pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        // The value tree's own reading of the attributes, so that the names are the ones it would hold.
        juce::NamedValueSet properties;
        properties.setFromXmlAttributes(*element);
        std::set<juce::String> names;
        for (int i = 0; i < properties.size(); ++i)
        {
            if (!names.insert(properties.getName(i).toString()).second)
                return true;
            // Only the attributes that are read as numbers meet the number reader; a name such as "1e1234567890"
            // elsewhere is plain text.
            const auto& value = properties.getValueAt(i);
            if (isNumberAttribute(properties.getName(i)) && value.isString() && hasOversizedExponent(value.toString()))
                return true;
        }

        for (auto* child : element->getChildIterator())
            pending.push_back(child);
    }
    return false;
}
} // namespace

bool isStrictUtf8(const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto continuation = [](unsigned char b) { return (b & 0xc0) == 0x80; };

    for (size_t i = 0; i < numBytes;)
    {
        const unsigned char lead = bytes[i];
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0; // overlong below
            if (lead == 0xed)
                high = 0x9f; // surrogates above
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            if (lead == 0xf4)
                high = 0x8f; // beyond U+10FFFF above
        }
        else
            return false;

        if (numBytes - i <= extra)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (!continuation(bytes[i + k]))
                return false;
        i += extra + 1;
    }
    return true;
}

namespace
{
// The characters that the framework's parser takes into tag and attribute names.
bool isNameChar(juce::juce_wchar c) noexcept
{
    if (c < 128)
        return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_' || c == '-' || c == ':' || c == '.';
    return c >= 160 && juce::CharacterFunctions::isLetterOrDigit(c);
}

// Walks the text the way the framework's parser reads it, only as far as nesting goes: how deep its recursion
// would go. Its reading is followed closely because it differs from XML's where text is damaged: a start tag ends
// without children at the first character that cannot continue it, "</" closes the current element and skips to
// the next ">", and "<" without a name closes the current element too.
//
// Every "&" outside comments and CDATA must begin one of the five named references or a numeric reference to a
// character, ended by ";" (all that the framework's writer produces). The parser reads anything else in ways that
// swallow text up to the next ";" wherever it is, hide a closing tag or the end of a quoted value, or (for "&#x"
// at the very end) read past the end of the text.
class NestingScan
{
public:
    explicit NestingScan(const juce::String& text) : p(text.getCharPointer()) {}

    // False when the text nests deeper than the limit or holds a construct that the parser cannot take safely.
    bool run()
    {
        bool rootStarted = false;
        while (!p.isEmpty())
        {
            if (*p == '&')
            {
                if (!readReference())
                    return false;
                continue;
            }
            if (*p != '<')
            {
                ++p;
                continue;
            }

            if (startsWith(p, "<?"))
            {
                if (!skipPast(p, "?>"))
                    return true; // unterminated: the parser stops here
                continue;
            }
            if (startsWith(p, "<!--"))
            {
                if (!skipPast(p, "-->"))
                    return true;
                continue;
            }
            if (startsWith(p, "<![CDATA["))
            {
                if (!skipPast(p, "]]>"))
                    return true;
                continue;
            }
            if (juce::CharacterFunctions::compareIgnoreCaseUpTo(p, juce::CharPointer_ASCII("<!DOCTYPE"), 9) == 0)
                return false;
            if (startsWith(p, "</"))
            {
                close();
                const int end = p.indexOf(static_cast<juce::juce_wchar>('>'));
                p += end >= 0 ? end + 1 : 2;
                continue;
            }

            // From the root's start tag on, no "<?" may appear anywhere, not even inside a tag or a value: the
            // parser takes it as a processing instruction wherever it skips white space.
            if (!rootStarted)
            {
                rootStarted = true;
                if (p.indexOf(juce::CharPointer_ASCII("<?")) >= 0)
                    return false;
            }

            ++p;
            if (!skipSpaceAndComments())
                return true;
            if (!isNameChar(*p))
            {
                close(); // a tag without a name: the parser leaves the current element
                continue;
            }

            bool opened = false;
            if (!readStartTag(opened))
                return false;
            if (opened && ++depth > maxExternalXmlDepth)
                return false;
        }
        return true;
    }

private:
    void close() noexcept { depth = juce::jmax(0, depth - 1); }

    // White space and comments, as the parser skips them between the parts of a tag; false at an unterminated
    // comment (the parser stops there).
    bool skipSpaceAndComments()
    {
        for (;;)
        {
            p = p.findEndOfWhitespace();
            if (!startsWith(p, "<!--"))
                return true;
            if (!skipPast(p, "-->"))
                return false;
        }
    }

    void skipName()
    {
        while (isNameChar(*p))
            ++p;
    }

    // At "&": steps over a well-formed reference; false for anything else.
    bool readReference()
    {
        ++p;
        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const int length = static_cast<int>(std::strlen(named));
            if (juce::CharacterFunctions::compareIgnoreCaseUpTo(p, juce::CharPointer_ASCII(named), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p != '#')
            return false;
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;

        juce::uint32 value = 0;
        int digits = 0;
        for (; *p != ';'; ++p)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue(*p)
                                  : (*p >= '0' && *p <= '9' ? static_cast<int>(*p - '0') : -1);
            if (digit < 0 || ++digits > (hex ? 6 : 7))
                return false;
            value = value * (hex ? 16u : 10u) + static_cast<juce::uint32>(digit);
        }
        ++p;
        return digits > 0 && value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    }

    // Reads a start tag from its name on, as the parser does. `opened` tells whether the element goes on to have
    // content (the tag ended with ">"), rather than closing itself or breaking off. False for a bad reference in a
    // value.
    bool readStartTag(bool& opened)
    {
        opened = false;
        skipName();
        for (;;)
        {
            if (!skipSpaceAndComments())
                return true;
            const auto c = *p;
            if (c == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }
            if (c == '>')
            {
                ++p;
                opened = true;
                return true;
            }
            if (!isNameChar(c))
                return true; // the parser stops the tag here; the rest is content of the parent

            skipName();
            if (!skipSpaceAndComments() || *p == 0)
                return true;
            if (*p++ != '=')
                return true; // the parser breaks off after that character
            if (!skipSpaceAndComments())
                return true;
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return true;
            ++p;
            while (!p.isEmpty() && *p != quote)
            {
                if (*p != '&')
                    ++p;
                else if (!readReference())
                    return false;
            }
            if (p.isEmpty())
                return true;
            ++p;
        }
    }

    juce::String::CharPointerType p;
    int depth = 0;
};
} // namespace

bool endsWithRootClosing(const juce::String& text, const juce::XmlElement& root)
{
    const auto trimmed = text.trimEnd();
    if (trimmed.endsWith("</" + root.getTagName() + ">"))
        return true;

    for (auto* child : root.getChildIterator())
        if (!child->isTextElement())
            return false;
    return trimmed.endsWith("/>");
}

bool isSafeForXmlParser(const juce::String& text)
{
    return NestingScan(text).run();
}

std::unique_ptr<juce::XmlElement> parseExternalXml(const juce::String& text)
{
    if (!isSafeForXmlParser(text))
        return {};

    auto xml = juce::XmlDocument::parse(text);
    if (xml != nullptr && hasUnsafeAttribute(*xml))
        return {};
    return xml;
}
